#!/usr/bin/env bash
# Installs every Debian package the launcher needs to build, run its demo and pass its tests.
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libboost-dev libboost-system-dev libboost-thread-dev
  libspdlog-dev libfmt-dev
  zlib1g-dev libminizip-dev libsodium-dev libssl-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  python3 python3-pyftpdlib vsftpd nginx
  zip unzip curl time
  clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The tests start their own FTP servers on 127.0.0.1; the system-wide one the package may have
# started (port 21, local users allowed) is not wanted on a development or CI machine.
# Likewise the web server on port 80 that nginx's package starts (the operator's guide is tried with
# an nginx of the tests' own).
for service in vsftpd nginx; do
  if [[ " ${missing[*]} " == *" $service "* ]] && command -v systemctl >/dev/null 2>&1; then
    $SUDO systemctl disable --now "$service" >/dev/null 2>&1 || true
  fi
done
