#!/usr/bin/env bash
# The real program on a private X server with a window manager, driven with xdotool:
# Return in either field starts a build; Esc and a click on "Stop" stop a long build,
# leaving only whole pictures and no page, the status box ending with how far it got, and
# the next build goes on from there; Ctrl+O and Alt+O open the gallery (an xdg-open on the
# PATH records what it is given); a close request during a build asks, and both answers do
# what they say. Last, a build meets a full disk (a small tmpfs, as root; otherwise its
# output folder is removed under it): after the error report the status box ends with the
# reason, in red. The status box is read through the clipboard, with xclip.
#   window-stop-e2e.sh PROGRAM CLOSE-WINDOW-TOOL
# With KELDORA_SCREENSHOTS=DIR the window is photographed, frame and all, while a build
# runs, once one is stopped, once one is done and once the disk is full (running.png,
# stopped.png, finished.png, full-disk.png).
# Exit code 77 (a skip for CTest) when a tool it needs is not installed.
set -uo pipefail
program=$1 closer=$2
shots=${KELDORA_SCREENSHOTS:-}

# shellcheck source=x-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/x-session.sh"
if ! command -v xclip >/dev/null; then
  echo "SKIPPED: xclip is not installed (Debian package xclip)"
  exit 77
fi
disk="$work/disk"
trap 'umount -l "$disk" 2>/dev/null; cleanup' EXIT

# The browser: records the page it is asked to open.
mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
EOF
chmod +x "$work/bin/xdg-open"

# A long export: 400 entries of a 1200 x 900 photo of noise, so that a build on a fast
# machine still runs when the key or the click arrives.
convert -size 1200x900 xc:gray +noise Random -quality 92 "$work/photo.jpg" || fail "could not make a picture"
total=400
for _ in $(seq $total); do printf '"%s","Photo","sea"\r\n' "$work/photo.jpg"; done >"$work/long.txt"
# Five times as long, for a build that must still run when the question is answered.
for _ in 1 2 3 4 5; do cat "$work/long.txt"; done >"$work/longer.txt"

start_program() {
  env -u QT_SCALE_FACTOR -u QT_FONT_DPI -u QT_SCREEN_SCALE_FACTORS -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION \
    PATH="$work/bin:$PATH" QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=$(timeout 20 xdotool search --sync --name '^Keldora Gallery Maker$' | head -n 1)
  [ -n "$window" ] || fail "no window titled \"Keldora Gallery Maker\" appeared"
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || fail "the window manager did not activate the window"
  sleep 0.3
}

wait_for_exit() {  # up to $1 tenths of a second; sets code
  for _ in $(seq "$1"); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && return 1
  wait "$app_pid"
  code=$?
  app_pid=
  return 0
}

# Waits up to $2 tenths of a second for a title matching the regular expression $1;
# sets title.
: >"$work/titles"
wait_for_title() {
  for _ in $(seq "$2"); do
    title=$(xdotool getwindowname "$window" 2>/dev/null) || return 1
    echo "$title" >>"$work/titles"
    [[ $title =~ $1 ]] && return 0
    sleep 0.02
  done
  return 1
}

# Replaces the text of the field that has the focus.
fill_field() {
  xdotool key ctrl+a BackSpace
  xdotool type --delay 1 "$1"
}

shoot() {  # the first time only
  [ -n "$shots" ] && [ ! -e "$shots/$1.png" ] || return 0
  mkdir -p "$shots"
  sleep 0.3
  import -frame -window "$window" "$shots/$1.png" 2>/dev/null || echo "could not photograph the window ($1)"
}

thumbs() { find "$1" -maxdepth 1 -name 'tmb_photo*.jpg' | wc -l; }
leftovers() { find "$1" -maxdepth 1 -name '*.tmp' | wc -l; }

# The status box's text, copied with Ctrl+A and Ctrl+C: $1 is how many Tabs from the focus
# reach the box, taken back afterwards. Sets status_last to its last line.
read_status() {
  local i status
  for ((i = 0; i < $1; i++)); do xdotool key Tab; done
  xdotool key ctrl+a ctrl+c
  sleep 0.2
  status=$(xclip -o -selection clipboard 2>/dev/null)
  status_last=${status##*$'\n'}
  for ((i = 0; i < $1; i++)); do xdotool key shift+Tab; done
}

# Pixels of the window in the red of failed lines (#b01010), give or take the font's smoothing.
red_pixels() {
  import -window "$window" "$work/shot.png" 2>/dev/null || { echo 0; return; }
  convert "$work/shot.png" -alpha off -fuzz 15% -fill black +opaque '#b01010' -fill white -opaque '#b01010' \
    -format '%[fx:int(mean*w*h+0.5)]' info:
}

# 2000 -> 2,000, as the window writes counts.
grouped() { sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta' <<<"$1"; }

# Stops a build of the long export once its title counts pictures, with $1 (xdotool
# arguments), and checks what is left in $2 and the status box's last line ($3: the Tabs
# from the focus to the box).
stop_with() {
  local out=$2 of
  of=$(grouped $total)
  wait_for_title " ([1-9][0-9,]*) of $of\$" 1500 || fail "the long build into $out never counted a picture"
  shoot running
  local start=$(date +%s%N)
  xdotool $1
  wait_for_title "stopped, [0-9,]+ of $of pictures done\$" 600 || fail "no \"stopped\" title after $1"
  local ms=$(( ($(date +%s%N) - start) / 1000000 ))
  local n=$(echo "$title" | sed -E 's/.*stopped, ([0-9,]+) of.*/\1/; s/,//g')
  shoot stopped
  [ "$(red_pixels)" -eq 0 ] || fail "red in the window after $1, where nothing failed"
  read_status "$3"
  [ "$status_last" = "Stopped: $(grouped "$n") of $of pictures done" ] ||
    fail "the status box ends with \"$status_last\" after $1, with $n of $of done"
  [ "$(thumbs "$out")" -eq "$n" ] || fail "title says $n done, $(thumbs "$out") thumbnails in $out"
  [ "$n" -lt "$total" ] || fail "the build ran to its end before it was stopped"
  [ "$(find "$out" -maxdepth 1 -name 'photo*.jpg' | wc -l)" -eq "$n" ] || fail "full-size copies differ from $n"
  [ "$(leftovers "$out")" -eq 0 ] || fail "temporary files left in $out: $(ls -a "$out" | grep tmp)"
  [ -e "$out/index.html" ] && fail "a stopped build wrote index.html"
  echo "PASS: $1 stopped the build: $n of $of pictures done, the title said so ${ms} ms after the key or click, and the status box's last line; no temporary file, no page"
}

start_program
# --- Return in the output field builds; Esc stops the build.
xdotool type --delay 1 "$work/long.txt"
xdotool key Tab
xdotool type --delay 1 "$work/out1"
xdotool key Return
stop_with "key Escape" "$work/out1" 2
echo "PASS: Return in the output field started the build"

# --- The next build goes on from there; Ctrl+O and Alt+O open the gallery.
first=$(find "$work/out1" -maxdepth 1 -name 'tmb_photo*.jpg' | head -n 1)
kept=$(stat -c %y "$first")
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" 450 30 click 1  # Create Gallery
wait_for_title "done, $total pictures\$" 1500 || fail "the build after the stop did not end"
shoot finished
[ "$(stat -c %y "$first")" = "$kept" ] || fail "$first was made again after the stop"
[ "$(thumbs "$work/out1")" -eq $total ] && [ -s "$work/out1/index.html" ] || fail "the build after the stop is incomplete"
echo "PASS: the next build kept what the stopped one made and finished the gallery"
xdotool key ctrl+o
sleep 0.5
xdotool key alt+o
for _ in $(seq 50); do [ "$(wc -l <"$work/opened" 2>/dev/null || echo 0)" -ge 2 ] && break; sleep 0.1; done
expected="file://$work/out1/index.html"
[ "$(cat "$work/opened" 2>/dev/null)" = "$expected"$'\n'"$expected" ] ||
  fail "xdg-open was given \"$(cat "$work/opened" 2>/dev/null)\", not $expected twice"
echo "PASS: Ctrl+O and Alt+O opened $expected"

# --- Return in the file field builds; a click on "Stop" stops the build (of the longer
# export, whose count is written 2,000).
xdotool key shift+Tab  # from the button, which the click focused
fill_field "$work/out2"
xdotool key shift+Tab
fill_field "$work/longer.txt"
xdotool key Return
total=$((5 * total))
stop_with "mousemove --window $window 450 30 click 1" "$work/out2" 3
total=$((total / 5))
echo "PASS: Return in the file field started the build"

# --- Closing during a build: "Keep building" (Esc in the question) goes on.
fill_field "$work/long.txt"
xdotool key Tab  # from the file field to the output field
fill_field "$work/out3"
xdotool key Return
wait_for_title " [1-9][0-9]* of $total\$" 1500 || fail "the build into out3 never counted a picture"
"$closer" "$window" || fail "could not send the close request to $window"
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^keldora-gallery-maker$' | head -n 1)
[ -n "$box" ] || fail "closing during a build asked nothing"
xdotool windowactivate --sync "$box" >/dev/null 2>&1
xdotool key Escape
wait_for_title "done, $total pictures\$" 1500 || fail "the build did not go on to its end after \"Keep building\""
kill -0 "$app_pid" 2>/dev/null || fail "the program ended after \"Keep building\""
[ -s "$work/out3/index.html" ] || fail "no index.html after \"Keep building\""
echo "PASS: closing during a build asked; \"Keep building\" kept the window and built to the end"

# --- "Stop" (Return in the question) stops the build and ends the program.
fill_field "$work/out4"
xdotool key shift+Tab
fill_field "$work/longer.txt"
xdotool key Return
total=$((5 * total))
wait_for_title " [1-9][0-9,]* of $(grouped $total)\$" 1500 || fail "the build into out4 never counted a picture"
"$closer" "$window" || fail "could not send the close request to $window"
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^keldora-gallery-maker$' | head -n 1)
[ -n "$box" ] || fail "closing during a build asked nothing"
xdotool windowactivate --sync "$box" >/dev/null 2>&1
xdotool key Return
wait_for_exit 300 || fail "the program still runs 30 s after \"Stop\""
[ "$code" -eq 0 ] || fail "exit code $code after \"Stop\""
[ "$(leftovers "$work/out4")" -eq 0 ] || fail "temporary files left in out4"
[ -e "$work/out4/index.html" ] && fail "a build stopped on closing wrote index.html"
[ "$(thumbs "$work/out4")" -lt $total ] || fail "the build ran to its end after \"Stop\""
echo "PASS: \"Stop\" in the question ended the program, exit code 0, with $(thumbs "$work/out4") of $total pictures and no page"

# --- A full disk ends the build: after the error report (OK), the status box's last line
# is the reason, in red, and the title says "stopped".
total=$((total / 5))
mkdir "$disk"
if mount -t tmpfs -o size=4m tmpfs "$disk" 2>/dev/null; then
  reason="No space left on device" out="$disk/gallery"
else
  reason="No such file or directory" out="$work/out5"
fi
start_program
xdotool type --delay 1 "$work/long.txt"
xdotool key Tab
xdotool type --delay 1 "$out"
xdotool key Return
if [ "$out" = "$work/out5" ]; then
  wait_for_title " [1-9][0-9]* of $total\$" 1500 || fail "the build into $out never counted a picture"
  for _ in $(seq 100); do rm -rf "$out" 2>/dev/null; [ -e "$out" ] || break; done
fi
box=$(timeout 30 xdotool search --sync --onlyvisible --name '^keldora-gallery-maker$' | head -n 1)
[ -n "$box" ] || fail "no error report when the build met \"$reason\""
xdotool windowactivate --sync "$box" >/dev/null 2>&1
xdotool key Return
wait_for_title "stopped, [0-9]+ of $total pictures done\$" 300 || fail "no \"stopped\" title after \"$reason\""
shoot full-disk
red=$(red_pixels)
[ "$red" -gt 20 ] || fail "$red red pixels in the window after \"$reason\""
read_status 2
[[ $status_last == "Cannot create file \"$out/"*"\": $reason" ]] ||
  fail "the status box ends with \"$status_last\", not with \"$reason\""
[ ! -d "$out" ] || [ "$(leftovers "$out")" -eq 0 ] || fail "temporary files left in $out"
echo "PASS: \"$reason\" ended the build: the error report, then the title \"${title#*— }\" and the status box's last line in red ($red pixels): $status_last"
