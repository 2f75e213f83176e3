#!/bin/sh
# What launchers get, seen from outside: the update server answering as it does to a launcher at
# version 1534, and everything the configuration promises on the FTP and web servers.
set -eu
SERVER=${SERVER:-updates.ardenhold.com:15100}
CONFIG=${CONFIG:-/etc/zentrel/update-server.ini}
KEY=${KEY:-$HOME/ardenhold-publisher.key}
FTP=${FTP:-127.0.0.1:21}
WEB=${WEB:-127.0.0.1:80}

zentrel-update-server query "$SERVER" 1534
zentrel-update-server --check "$CONFIG" --ftp "$FTP" --web "$WEB" --public-key "$(cat "$KEY.pub")"
