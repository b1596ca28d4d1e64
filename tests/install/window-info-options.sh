#!/bin/sh
# The window's program answers --version and --help on its own, without a display: it
# must not start the toolkit for them.
#   window-info-options.sh PROGRAM VERSION
set -u
program=$1 version=$2
name=$(basename "$program")
fail=0
check() {  # ARGUMENT EXPECTED_FIRST_LINE
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" "$1" 2>&1)
  rc=$?
  first=$(printf '%s\n' "$out" | head -n 1)
  if [ "$rc" != 0 ] || [ "$first" != "$2" ]; then
    echo "FAIL: $name $1 gave exit code $rc and:"; printf '%s\n' "$out"
    fail=1
  fi
}
check --version "$name $version"
check --help "Usage: $name [--help | --version]"
[ "$(env -u DISPLAY "$program" --version 2>/dev/null | wc -l)" = 1 ] || { echo "FAIL: --version prints more than one line"; fail=1; }
if env -u DISPLAY "$program" --version >/dev/full 2>/dev/null; then
  echo "FAIL: --version into a full device reported success"; fail=1
fi
[ "$fail" = 0 ] && echo "$name: --version and --help answered without a display"
exit "$fail"
