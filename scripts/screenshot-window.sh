#!/usr/bin/env bash
# Shows the main window on a private X server and saves a picture of it.
#   scripts/screenshot-window.sh [out.png] [scale] [sample]
# scale is a screen scaling factor such as 1.5 (QT_SCALE_FACTOR); default 1.
# sample: first type in the sample gallery's export and an output folder in /tmp and press
# Create Gallery (as for the AppStream screenshot, packaging/screenshots/main-window.png;
# its Japanese keyword needs a CJK font, such as fonts-wqy-microhei's).
# The program is build/keldora-gallery-maker unless KELDORA_GALLERY_MAKER names another.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-window.png}
scale=${2:-1}
sample=${3:-}
program=${KELDORA_GALLERY_MAKER:-$root/build/keldora-gallery-maker}
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh --test installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid= app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and tells us its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# From the repository's root, where the sample export's relative paths lead.
(cd "$root" && QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" exec "$program") >"$work/app.log" 2>&1 &
app_pid=$!
window=$(timeout 20 xdotool search --sync --name '^Keldora Gallery Maker$' | head -n 1)
[ -n "$window" ] || { echo "the window did not appear:" >&2; cat "$work/app.log" >&2; exit 1; }
if [ "$sample" = sample ]; then
  # The export field has the focus at the start; Tab leads to the output field, then the button.
  xdotool windowfocus --sync "$window"
  xdotool type --delay 5 examples/export.txt
  xdotool key Tab
  rm -rf /tmp/keldora-example
  xdotool type --delay 5 /tmp/keldora-example
  xdotool key Tab space
  for _ in $(seq 100); do [ -f /tmp/keldora-example/index.html ] && break; sleep 0.1; done
  sleep 1  # the last pages
fi
sleep 1  # let it paint
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "$out: ${WIDTH}x${HEIGHT} at scale $scale"
