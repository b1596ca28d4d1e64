# Sourced by the window scripts that need a window manager: a private X server with
# openbox on it, a work folder in $work, and on exit the program ($app_pid), openbox and
# the server ended and the folder removed. `fail` reports the titles seen and the
# program's log. Exits 77 (a skip for CTest) when a tool it needs is not installed.
for tool in Xvfb xdotool openbox convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (Debian packages xvfb, xdotool, openbox, imagemagick)"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid= wm_pid= app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/titles" ] && { echo "titles seen:"; sort -u "$work/titles"; }
  [ -f "$work/app.log" ] && cat "$work/app.log"
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"

openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
