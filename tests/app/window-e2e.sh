#!/usr/bin/env bash
# The real program on a private X server: its window appears with the title and
# the design's client size, closes on the close-box request, and the process
# ends with exit code 0.   window-e2e.sh PROGRAM CLOSE-WINDOW-TOOL
# Exit code 77 (a skip for CTest) when Xvfb or xdotool is not installed.
set -uo pipefail
program=$1 closer=$2

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (Debian packages xvfb and xdotool)"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid= app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && cat "$work/app.log"; exit 1; }

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"

# Whatever scaling the caller's desktop uses, this checks the design size.
env -u QT_SCALE_FACTOR -u QT_FONT_DPI -u QT_SCREEN_SCALE_FACTORS QT_QPA_PLATFORM=xcb \
  "$program" >"$work/app.log" 2>&1 &
app_pid=$!

window=$(timeout 20 xdotool search --sync --name '^Keldora Gallery Maker$' | head -n 1)
[ -n "$window" ] || fail "no window titled \"Keldora Gallery Maker\" appeared"
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')
[ "$geometry" = "506x316" ] || fail "client area is $geometry, not 506x316"

"$closer" "$window" || fail "could not send the close request"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program still runs 10 s after the close request"
wait "$app_pid"
code=$?
app_pid=
[ "$code" -eq 0 ] || fail "exit code $code after closing the window"
echo "PASS: window 506x316 found by its title, closed, exit code 0"
