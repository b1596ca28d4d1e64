#!/bin/bash
# Who includes whom between the folders under src/: one line per pair, with the count,
# and with --files the includes themselves. Run from anywhere in the checkout.
set -eu
cd "$(git rev-parse --show-toplevel)"
files=false
[ "${1:-}" = --files ] && files=true
git ls-files 'src/*.cpp' 'src/*.h' | while read -r f; do
  from=$(echo "$f" | cut -d/ -f2)
  grep -oE '^#include "[a-z]+/[^"]*"' "$f" | sed -E 's/#include "//; s/"$//' | while read -r inc; do
    to=${inc%%/*}
    [ "$to" = "$from" ] && continue
    if $files; then echo "$from -> $to  ($f includes $inc)"; else echo "$from -> $to"; fi
  done
done | sort | uniq -c
