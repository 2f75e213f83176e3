#!/usr/bin/env bash
# The layer check must pass a clean tree and fail each kind of upward include, naming the line.
set -u
check=${1:?usage: check_layers_selftest.sh CHECK_SCRIPT}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{base,platform,net,ftp,patch,ui,app}
printf '#include "base/Log.h"\n#include <gio/gio.h>\n#include "snapp/Thing.h"\n#include "./Local.h"\n' > "$tree/net/A.cpp"
printf '#include "net/A.h"\n#include "app/Settings.h"\n' > "$tree/app/B.cpp"
bash "$check" "$tree" >/dev/null || { echo "a clean tree was refused"; exit 1; }
for case in 'patch/C.h:#include "app/IUpdateView.h"' 'ui/D.cpp:  #  include "app/X.h"' \
            'platform/E.cpp:#include <app/Y.h>' 'base/F.h:#include "net/Framing.h"' \
            'net/G.cpp:#include "../app/Settings.h"' 'ftp/H.h:#include "../../src/app/Z.h"' \
            'base/I.cpp:#include "../patch/FileIo.h"'; do
  file=${case%%:*}; line=${case#*:}
  printf '%s\n' "$line" > "$tree/$file"
  out=$(bash "$check" "$tree")
  if [ $? -eq 0 ] || [[ "$out" != *"$file"* ]]; then echo "not found: $file: $line"; exit 1; fi
  rm "$tree/$file"
done
echo "layer check: clean tree passed, 7 upward includes found"
