#!/usr/bin/env bash
# Checks that the source folders depend one way: nothing below the application includes "app/",
# and the low folder includes nothing of the layers above it. Prints each offending line; exits 1 on any.
# Usage: check_layers.sh SOURCE_ROOT (the folder holding base/, platform/, net/, ftp/, patch/, ui/, app/)
set -u
root=${1:?usage: check_layers.sh SOURCE_ROOT}
status=0
report() {
  local folders=$1 pattern=$2 why=$3 hits
  for folder in $folders; do
    [ -d "$root/$folder" ] || continue
    # The layer may stand anywhere in the path: "../app/X.h" reaches the application as well.
    hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?($pattern)/" "$root/$folder" 2>/dev/null)
    if [ -n "$hits" ]; then
      printf '%s\n' "$hits" | sed "s|^|$why: |"
      status=1
    fi
  done
}
report "base platform net ftp patch ui" "app" "a lower layer includes the application"
report "base" "platform|net|ftp|patch|ui" "the low folder includes a layer above it"
exit $status
