#!/bin/sh
# Publishes client version VERSION, in the order that never sends a launcher to a file that is not
# there yet: the archive first, then the launcher's own files, then the version in the update
# server's configuration (checked before it is taken), then the reload.
# Usage: publish-release.sh VERSION
set -eu
VERSION=$1
PREVIOUS=$((VERSION - 1))
KEY=${KEY:-$HOME/ardenhold-publisher.key}
GAME_TREES=${GAME_TREES:-$HOME/ardenhold/trees}
LAUNCHER_FILES=${LAUNCHER_FILES:-$HOME/ardenhold/launcher-files}
FTP_ROOT=${FTP_ROOT:-/srv/ftp}
WWW_ROOT=${WWW_ROOT:-/srv/www/ardenhold}
CONFIG=${CONFIG:-/etc/zentrel/update-server.ini}
FTP=${FTP:-127.0.0.1:21}
WEB=${WEB:-127.0.0.1:80}
RELOAD=${RELOAD:-systemctl reload zentrel-update-server}

# Once: the publisher's key. Keep the secret key off the servers; the public key (KEY.pub) goes into
# [Update] PublicKey of every player's Server.ini.
if [ ! -e "$KEY" ]; then
  zentrel-publish keygen --key "$KEY" > "$KEY.pub"
fi

# 1. The patch archive: every file of the new game tree that is new or changed, with its folders,
#    signed, into the FTP folder of [Patches] Folder.
mkdir -p "$FTP_ROOT/patches"
zentrel-publish patch --key "$KEY" "$GAME_TREES/game-$PREVIOUS" "$GAME_TREES/game-$VERSION" "$VERSION" \
  "$FTP_ROOT/patches"

# 2. The launcher's own files: an archive NAME.zip for each in the FTP folder of [Client] ListPath
#    (Launcher.exe travels as Launcher2.exe, which takes over at once), each folder before its files,
#    then the signed list on the web server.
mkdir -p "$FTP_ROOT/launcher" "$WWW_ROOT/launcher"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
(cd "$LAUNCHER_FILES" && find . -type f | sed 's|^\./||') | while read -r name; do
  archive="$FTP_ROOT/launcher/$name.zip"
  mkdir -p "$(dirname "$archive")"
  rm -f "$archive" "$archive.sig"
  if [ "$name" = Launcher.exe ]; then
    cp "$LAUNCHER_FILES/Launcher.exe" "$stage/Launcher2.exe"
    (cd "$stage" && zip -q "$archive" Launcher2.exe)
  else
    folders=""
    folder=$(dirname "$name")
    while [ "$folder" != . ]; do
      folders="$folder/ $folders"
      folder=$(dirname "$folder")
    done
    (cd "$LAUNCHER_FILES" && zip -q "$archive" $folders "$name")
  fi
  zentrel-publish sign --key "$KEY" --name "$name.zip" "$archive" > /dev/null
done
zentrel-publish list --key "$KEY" "$LAUNCHER_FILES" "$WWW_ROOT/launcher/launcher.list"

# 3. Now that launchers can fetch everything: the new version, on a copy of the configuration that
#    must pass the check before it replaces the one in force. [Archives] is the last section.
cp "$CONFIG" "$CONFIG.new"
sed -i "s/^Version=.*/Version=$VERSION/" "$CONFIG.new"
echo "$VERSION=Ardenhold$VERSION.zip" >> "$CONFIG.new"
zentrel-update-server --check "$CONFIG.new" --ftp "$FTP" --web "$WEB" --public-key "$(cat "$KEY.pub")"
mv "$CONFIG.new" "$CONFIG"

# 4. The running server takes it without dropping a connection.
$RELOAD
