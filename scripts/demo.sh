#!/usr/bin/env bash
# Sets up a fresh machine, builds the launcher and brings up a local demo world in ./demo, all on
# 127.0.0.1: the operator's update server (behind a slow link, so that the check can be seen), an FTP
# server with three patch archives and a new launcher, and the web server with the news board and the
# launcher-file list. Then it runs the launcher in the demo game folder, a client three patches behind
# with a launcher one version old: the launcher installs the patches, fetches its new version, restarts
# into it, and the new launcher finishes with "Update completed.".
# Without a display the launcher runs on a virtual X server and a screenshot of each stage is saved:
# demo/1-checking.png, demo/2-downloading.png, demo/3-completed.png.
# Everything started here is stopped when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target launcher zentrel-update-server zentrel-publish
publish=build/tools/publish/zentrel-publish

demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo/game" "$demo/ftp/patches" "$demo/ftp/launcher" "$demo/web/launcher" "$demo/run"
chmod 700 "$demo/run"
update_port=15100 server_port=15101 ftp_port=2121 web_port=8080
# Downloads are sent at about 600 kB/s, so that the bar can be watched.
ftp_rate=600000

# The operator's publishing key; its public half goes into the players' Server.ini.
public_key=$("$publish" keygen --key "$demo/publisher.key" 2>/dev/null)

# The demo game folder: a client at version 1534 with the launcher as built, and its resource folders.
game="$demo/game"
cp build/src/app/Launcher.exe "$game/Launcher.exe"
mkdir -p "$game/UI" "$game/Object" "$game/Item" "$game/FX"
cat > "$game/Server.ini" <<INI
[Server]
Count=1
IP0=127.0.0.1
Port=$update_port
[Version]
Files=1534
[Join]
Registration site=http://127.0.0.1:$web_port
[Hdr]
Status=1
[Update]
PublicKey=$public_key
INI

# Three signed patch archives that bring the client from 1534 to 1537, made from the game trees of
# each version as an operator would; each brings a readme and a loose resource that the launcher packs.
stage=$(mktemp -d)
pids=()
cleanup() {
  # The launchers first (the one running now may have been started by the previous one), then the servers.
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/exe" 2>/dev/null)" = "$game/Launcher.exe" ]; then kill "${p#/proc/}" 2>/dev/null || true; fi
  done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$stage"
}
trap cleanup EXIT
mkdir -p "$stage/1534/UI" "$stage/1534/Object" "$stage/1534/Item" "$stage/1534/FX"
for v in 1535 1536 1537; do
  cp -a "$stage/$((v - 1))" "$stage/$v"
  mkdir -p "$stage/$v/UI/icons"
  echo "patch $v readme" > "$stage/$v/Readme$v.txt"
  head -c 3000000 /dev/urandom > "$stage/$v/UI/icons/icon$v.dds"
  "$publish" patch --key "$demo/publisher.key" "$stage/$((v - 1))" "$stage/$v" "$v" "$demo/ftp/patches" >/dev/null
done

# The launcher one version newer: the same program with a marker of its own, so that its digest
# differs. Its archive delivers it as Launcher2.exe; the launcher-file list names its digest.
mkdir -p "$stage/launcher-archive" "$stage/launcher-files"
{ cat build/src/app/Launcher.exe; printf '\nzentrel launcher, demo version 2\n'; } > "$stage/launcher-archive/Launcher2.exe"
(cd "$stage/launcher-archive" && zip -q "$demo/ftp/launcher/Launcher.exe.zip" Launcher2.exe)
"$publish" sign --key "$demo/publisher.key" "$demo/ftp/launcher/Launcher.exe.zip" >/dev/null
cp "$stage/launcher-archive/Launcher2.exe" "$stage/launcher-files/Launcher.exe"
"$publish" list --key "$demo/publisher.key" --name launcher "$stage/launcher-files" \
  "$demo/web/launcher/launcher.list" >/dev/null

cat > "$demo/update-server.ini" <<INI
[Listen]
Address=127.0.0.1
Port=$server_port
[Protocol]
Key=5AC31E
[Client]
Version=1537
CheckServer=127.0.0.1:$web_port
ListPath=launcher
LauncherFtpServer=127.0.0.1:$ftp_port
[Patches]
FtpServer=127.0.0.1:$ftp_port
Folder=patches
[Archives]
1535=Ardenhold1535.zip
1536=Ardenhold1536.zip
1537=Ardenhold1537.zip
INI

build/tools/updateserver/zentrel-update-server "$demo/update-server.ini" > "$demo/update-server.log" 2>&1 &
pids+=($!)
/usr/bin/python3 tools/demo/demo_ftp.py "$ftp_port" "$demo/ftp" "$ftp_rate" > "$demo/ftp-server.log" 2>&1 &
pids+=($!)
/usr/bin/python3 tools/demo/demo_web.py "$web_port" "$demo/web" > "$demo/web-server.log" 2>&1 &
pids+=($!)
# The launcher's update server address is the slow link, which passes connections on after 4 seconds.
/usr/bin/python3 tools/demo/demo_slow_link.py "$update_port" "$server_port" 4 > "$demo/slow-link.log" 2>&1 &
pids+=($!)
sleep 1

cd "$game"
export XDG_RUNTIME_DIR="$demo/run"
if [ -n "${DISPLAY:-}" ]; then
  ./Launcher.exe || true
  # After the self-update the new launcher runs on its own: wait until the player has closed it.
  while :; do
    running=0
    for p in /proc/[0-9]*; do
      if [ "$(readlink "$p/exe" 2>/dev/null)" = "$game/Launcher.exe" ]; then running=1; fi
    done
    [ "$running" = 1 ] || break
    sleep 1
  done
else
  export DEMO="$demo" GAME="$game"
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    log() { cat "$GAME"/Zentrel/logs/*.log 2>/dev/null; }
    # Waits up to $2 seconds until the launcher log holds $1.
    wait_log() { for _ in $(seq $(( $2 * 10 ))); do log | grep -qF "$1" && return 0; sleep 0.1; done; return 1; }
    shot() { import -window root "$DEMO/$1" 2>/dev/null && echo "demo: $2 -> demo/$1"; }
    ./Launcher.exe & pid=$!
    # The window is up while the slow link still holds the connection back.
    xdotool search --sync --onlyvisible --pid "$pid" >/dev/null 2>&1 &
    finder=$!; sleep 30 & timer=$!; wait -n "$finder" "$timer" 2>/dev/null || true; kill "$finder" "$timer" 2>/dev/null
    sleep 1
    shot 1-checking.png "checking for updates"
    if wait_log "Downloading Ardenhold1536.zip" 120; then
      sleep 1.2
      shot 2-downloading.png "downloading the second patch, the bar part-filled"
    fi
    # The new launcher starts a fresh log; its completion is the end of the demo.
    if wait_log "The client is up to date" 180; then
      sleep 2
      shot 3-completed.png "update completed, after the self-update"
    else
      echo "demo: the update did not complete; see $GAME/Zentrel/logs" >&2
    fi
    true'
fi
echo "demo: game folder $game (log in Zentrel/logs), server logs in $demo"
