#!/usr/bin/env bash
# The real program on a private X server with a window manager, used from the
# keyboard: Return on "Create Gallery" builds a gallery of 40 real photos, the
# title counts them meanwhile, and a close request afterwards ends the program
# with exit code 0. Then a close request while a message box is open is kept:
# dismissing the box ends the program. (Closing during a build: window-stop-e2e.sh.)
#   window-build-e2e.sh PROGRAM CLOSE-WINDOW-TOOL
# Exit code 77 (a skip for CTest) when a tool it needs is not installed.
set -uo pipefail
program=$1 closer=$2

# shellcheck source=x-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/x-session.sh"

# 40 photos of 2000 x 1500 pixels of noise: slow enough to watch, each a real JPEG.
convert -size 2000x1500 xc:gray +noise Random -quality 92 "$work/photo.jpg" || fail "could not make a picture"
mkdir "$work/photos"
: >"$work/export.txt"
for i in $(seq -w 1 40); do
  cp "$work/photo.jpg" "$work/photos/img$i.jpg"
  if [ $((10#$i % 2)) -eq 0 ]; then keyword=even; else keyword=odd; fi
  printf '"%s","Photo %s","%s","zebra"\r\n' "$work/photos/img$i.jpg" "$i" "$keyword" >>"$work/export.txt"
done

start_program() {
  env -u QT_SCALE_FACTOR -u QT_FONT_DPI -u QT_SCREEN_SCALE_FACTORS QT_QPA_PLATFORM=xcb \
    "$program" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=$(timeout 20 xdotool search --sync --name '^Keldora Gallery Maker$' | head -n 1)
  [ -n "$window" ] || fail "no window titled \"Keldora Gallery Maker\" appeared"
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || fail "the window manager did not activate the window"
  sleep 0.3
}

# Waits up to $1 tenths of a second for the program to end; sets code.
wait_for_exit() {
  for _ in $(seq "$1"); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && return 1
  wait "$app_pid"
  code=$?
  app_pid=
  return 0
}

# --- Return starts the build; the title counts.
start_program
out="$work/gallery"
xdotool type --delay 2 "$work/export.txt"
xdotool key Tab
xdotool type --delay 2 "$out"
xdotool key Tab Return

: >"$work/titles"
counted=
for _ in $(seq 600); do
  title=$(xdotool getwindowname "$window" 2>/dev/null) || break
  echo "$title" >>"$work/titles"
  if [[ $title =~ \ ([0-9]+)\ of\ 40$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] && [ "${BASH_REMATCH[1]}" -lt 40 ]; then
    counted=${BASH_REMATCH[1]}
    break
  fi
  sleep 0.02
done
[ -n "$counted" ] || fail "the title never showed a count between 0 and 40 of 40"
[ -f "$out/index.html" ] && fail "the index page was written before the count reached 40"

for _ in $(seq 600); do
  title=$(xdotool getwindowname "$window" 2>/dev/null) || break
  echo "$title" >>"$work/titles"
  [[ $title == *"done, 40 pictures" ]] && break
  sleep 0.02
done
[[ $title == *"done, 40 pictures" ]] || fail "the build did not end with \"done, 40 pictures\""
for page in index.html key_odd.html key_even.html key_zebra.html; do
  [ -s "$out/$page" ] || fail "$page is missing after the build"
done
tail -c 16 "$out/key_zebra.html" | grep -qi '</html>' || fail "the last page, key_zebra.html, is not complete"
thumbs=$(find "$out" -name 'tmb_img*.jpg' | wc -l)
[ "$thumbs" -eq 40 ] || fail "$thumbs thumbnails of 40 after the build"
"$closer" "$window" || fail "could not send the close request"
wait_for_exit 100 || fail "the program still runs 10 s after the close request"
[ "$code" -eq 0 ] || fail "exit code $code after closing the window"
counts=$(grep -oE '[0-9]+ of 40' "$work/titles" | sort -un | tr '\n' ' ')
echo "PASS: Return built 40 photos; the title counted ($counts); closed afterwards, exit code 0"

# --- A close request while a message box is open is kept.
start_program
xdotool key Tab Tab Return  # empty fields: the build stops at its first message
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^keldora-gallery-maker$' | head -n 1)
[ -n "$box" ] || fail "no message box appeared after Return with empty fields"
"$closer" "$window" || fail "could not send the close request"
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "the program ended while its message box was open"
title=$(xdotool getwindowname "$window")
[ "$title" = "Keldora Gallery Maker — closing when this build ends" ] || fail "title \"$title\" while the box is open"
xdotool windowactivate --sync "$box" >/dev/null 2>&1
xdotool key Return
wait_for_exit 100 || fail "the close request made while the box was open was dropped"
[ "$code" -eq 0 ] || fail "exit code $code after the kept close request"
echo "PASS: a close request while the message box was open ended the program once the box was closed, exit code 0"
