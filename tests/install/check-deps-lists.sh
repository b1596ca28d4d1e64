#!/usr/bin/env bash
# The packages ./run.sh installs are only what building and running needs: build tools and
# libraries (with their -dev parts and plugins), never a command-line tool, a display
# server, a window manager or a browser, which only the tests use.
#   check-deps-lists.sh SOURCE_DIR
set -euo pipefail
deps="${1:?usage: check-deps-lists.sh SOURCE_DIR}/scripts/install-deps.sh"
mapfile -t build < <(bash "$deps" --list-build)
mapfile -t tests < <(bash "$deps" --list-test)
[ ${#build[@]} -gt 0 ] && [ ${#tests[@]} -gt 0 ] || { echo "empty package list" >&2; exit 1; }

bad=0
for p in "${build[@]}"; do
  case $p in
    build-essential | cmake | ninja-build | pkg-config) ;;
    # Libraries' packages of programs: cjpeg, heif-enc, dcraw_emu and the like.
    lib*-bin | lib*-progs | lib*-tools | lib*-examples | lib*-utils) echo "build list holds the tool package $p" >&2; bad=1 ;;
    *-dev | lib*) ;;
    *) echo "build list holds $p, neither a build tool nor a library" >&2; bad=1 ;;
  esac
  for t in "${tests[@]}"; do
    [ "$p" != "$t" ] || { echo "$p is in both lists" >&2; bad=1; }
  done
done
exit $bad
