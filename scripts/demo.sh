#!/usr/bin/env bash
# Sets up a fresh machine, builds the launcher and brings up a local demo world in ./demo:
# the operator's update server, an FTP server with the patch archives, and the web server with the
# news board, all on 127.0.0.1; then runs the launcher in the demo game folder.
# Without a display the launcher runs on a virtual X server for 15 seconds and a screenshot is
# saved to demo/screenshot.png. Everything started here is stopped when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target launcher zentrel-update-server zentrel-publish
publish=build/tools/publish/zentrel-publish

demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo/game" "$demo/ftp/patches" "$demo/ftp/launcher" "$demo/run"
chmod 700 "$demo/run"
update_port=15100 ftp_port=2121 web_port=8080

# The operator's publishing key; its public half goes into the players' Server.ini.
public_key=$("$publish" keygen --key "$demo/publisher.key" 2>/dev/null)

# The demo game folder: a client at version 1534 with some loose resources.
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

# Two signed patch archives that bring the client from 1534 to 1536, made from the game trees of
# each version as an operator would.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/1534/UI" "$stage/1534/Object" "$stage/1534/Item" "$stage/1534/FX"
for v in 1535 1536; do
  cp -a "$stage/$((v - 1))" "$stage/$v"
  mkdir -p "$stage/$v/UI/icons"
  echo "patch $v readme" > "$stage/$v/Readme$v.txt"
  head -c 200000 /dev/urandom > "$stage/$v/UI/icons/icon$v.dds"
  "$publish" patch --key "$demo/publisher.key" "$stage/$((v - 1))" "$stage/$v" "$v" "$demo/ftp/patches" >/dev/null
done

cat > "$demo/update-server.ini" <<INI
[Listen]
Address=127.0.0.1
Port=$update_port
[Protocol]
Key=5AC31E
[Client]
Version=1536
CheckServer=127.0.0.1:$web_port
ListPath=launcher
LauncherFtpServer=127.0.0.1:$ftp_port
[Patches]
FtpServer=127.0.0.1:$ftp_port
Folder=patches
[Archives]
1535=Ardenhold1535.zip
1536=Ardenhold1536.zip
INI

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$stage"
}
trap cleanup EXIT

build/tools/updateserver/zentrel-update-server "$demo/update-server.ini" > "$demo/update-server.log" 2>&1 &
pids+=($!)
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$ftp_port" -d "$demo/ftp" > "$demo/ftp-server.log" 2>&1 &
pids+=($!)
/usr/bin/python3 tools/demo/demo_web.py "$web_port" > "$demo/web-server.log" 2>&1 &
pids+=($!)
sleep 1

cd "$game"
export XDG_RUNTIME_DIR="$demo/run"
if [ -n "${DISPLAY:-}" ]; then
  ./Launcher.exe || true
else
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    ./Launcher.exe & pid=$!
    sleep 15
    import -window root "'"$demo"'/screenshot.png" 2>/dev/null || true
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    true'
  echo "demo: screenshot in demo/screenshot.png"
fi
echo "demo: game folder $game (log in Zentrel/logs), server logs in $demo"
