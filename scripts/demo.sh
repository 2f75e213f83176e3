#!/usr/bin/env bash
# Sets up a fresh machine, builds the launcher, lays out a demo game folder in ./demo and runs the launcher there.
# Without a display the launcher runs under a virtual X server and a screenshot is saved to demo/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target launcher

game="$root/demo/game"
mkdir -p "$game"
cp build/src/app/Launcher.exe "$game/Launcher.exe"
cat > "$game/Server.ini" <<INI
[Server]
Count=1
IP0=127.0.0.1
Port=15100
[Version]
Files=1534
[Join]
Registration site=http://127.0.0.1:8080
[Hdr]
Status=1
INI

cd "$game"
if [ -n "${DISPLAY:-}" ]; then
  exec ./Launcher.exe
fi
export XDG_RUNTIME_DIR="$root/demo/run"; mkdir -p -m 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  ./Launcher.exe & pid=$!
  sleep 5
  import -window root "'"$root"'/demo/screenshot.png" 2>/dev/null || true
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  true'
echo "demo: the launcher ran in $game; screenshot in demo/screenshot.png; log in $game/Zentrel/logs"
