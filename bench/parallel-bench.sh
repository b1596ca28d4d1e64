#!/usr/bin/env bash
# How the command line uses every core: a scaling table over --jobs 1, 2, 4, ..., nproc on a
# few thousand photographs (wall, user and system time, minor page faults a picture,
# speed-up); the mixed set of run-bench.sh in export order and with its largest pictures
# moved to the end, against the bound max(longest conversion, sum of all / N); and the
# window against the command line on the same build under Xvfb.
#
#   bash bench/parallel-bench.sh [--count N] [--rounds R] [--only scaling|order|window] [--no-build]
#
# Debian 12 or 13, as root (or with sudo). Outputs go to a tmpfs folder; figures to
# bench/out/parallel.txt. On a shared machine compare the ratios of one run, not absolute times.
set -euo pipefail
export LC_ALL=C

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
BUILD=$ROOT/build
COUNT=2000
ROUNDS=3
ONLY=
DO_BUILD=1
while [ $# -gt 0 ]; do
  case $1 in
    --count) COUNT=$2; shift ;;
    --rounds) ROUNDS=$2; shift ;;
    --only) ONLY=$2; shift ;;
    --no-build) DO_BUILD=0 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
NPROC=$(nproc)
say() { printf '%s\n' "$*" >&2; }
die() { say "parallel-bench.sh: $*"; exit 1; }

bash scripts/install-deps.sh --bench
for tool in /usr/bin/time convert identify; do command -v "$tool" >/dev/null || die "$tool is missing"; done
if [ $DO_BUILD -eq 1 ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DKELDORA_TESTS=OFF >&2
  cmake --build "$BUILD" --target keldora-gallery keldora-gallery-maker >&2
fi
BIN=$BUILD/keldora-gallery
APP=$BUILD/keldora-gallery-maker
[ -x "$BIN" ] || die "$BIN not found"

WORK=$ROOT/bench/out/parallel
mkdir -p "$WORK"
OUT=$(mktemp -d /dev/shm/keldora-parallel.XXXXXX)
trap 'rm -rf "$OUT"' EXIT
export XDG_CACHE_HOME=$WORK/cache
TIMEF=$OUT/time.txt
REPORT=$WORK/../parallel.txt
PHOTOS=/usr/share/backgrounds/mate

# ---------------------------------------------------------------- one timed build
# run_build EXPORT JOBS -> "wall user sys minflt" of a full build into a fresh folder.
run_build() {
  local dir=$OUT/build t0 t1
  rm -rf "$dir"
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %R' -o "$TIMEF" "$BIN" "$1" "$dir" --jobs "$2" --full > "$OUT/build.log" 2>&1 ||
    { cat "$OUT/build.log" >&2; die "the build of $1 failed"; }
  t1=$EPOCHREALTIME
  ! grep -q failed "$OUT/build.log" || die "a picture of $1 failed"
  read -r u s f < "$TIMEF"
  awk -v a="$t0" -v b="$t1" -v u="$u" -v s="$s" -v f="$f" 'BEGIN { printf "%.3f %s %s %s\n", b - a, u, s, f }'
  rm -rf "$dir"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# measure EXPORT JOBS -> the run of median wall time among ROUNDS.
measure() {
  local r
  for ((r = 1; r <= ROUNDS; r++)); do run_build "$1" "$2"; done | sort -g | awk -v n="$ROUNDS" 'NR == int((n + 1) / 2)'
}
jobs_list() {
  local j=1
  while [ $j -lt "$NPROC" ]; do echo $j; j=$((j * 2)); done
  echo "$NPROC"
}

{
  echo "Keldora Gallery Maker, all cores: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $NPROC cores; load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
  echo "Outputs on tmpfs; medians of $ROUNDS runs."
} > "$REPORT"

# ---------------------------------------------------------------- scaling
if [ -z "$ONLY" ] || [ "$ONLY" = scaling ]; then
  # The twelve nature wallpapers at 2560 x 1600 (the progressive ones stay progressive),
  # under COUNT names.
  SRC=$WORK/wallpapers
  mkdir -p "$SRC" "$WORK/links"
  for f in "$PHOTOS"/nature/*.jpg; do
    name=${f##*/}
    [ -s "$SRC/$name" ] && continue
    interlace=$(identify -format '%[interlace]' "$f")
    convert "$f" -resize '2560x1600!' -sampling-factor 2x2 -quality 90 -interlace "$interlace" "$SRC/$name"
  done
  wallpapers=("$SRC"/*.jpg)
  : > "$WORK/export_scaling.txt"
  for ((i = 0; i < COUNT; i++)); do
    f=${wallpapers[i % ${#wallpapers[@]}]}
    name=${f##*/}; link=$WORK/links/${name%.jpg}_$i.jpg
    ln -sfn "$f" "$link"
    printf '"%s","","photo"\n' "$link" >> "$WORK/export_scaling.txt"
  done
  cat "${wallpapers[@]}" > /dev/null
  say "== Scaling: $COUNT photos of 2560 x 1600"
  {
    echo
    echo "Scaling: $COUNT photos of 2560 x 1600 (12 wallpapers, 2 of them progressive), --full"
    printf '  %6s %9s %9s %9s %7s %13s %9s %11s\n' jobs "wall s" "user s" "sys s" "sys %" "faults/pic" "speed-up" "x of jobs"
  } >> "$REPORT"
  # Rounds interleaved over the jobs counts, so that a change in the machine's load
  # weighs on every row alike; then the median run of each.
  : > "$OUT/scaling.txt"
  for ((r = 1; r <= ROUNDS; r++)); do
    for j in $(jobs_list); do echo "$j $(run_build "$WORK/export_scaling.txt" "$j")" >> "$OUT/scaling.txt"; done
  done
  base=
  for j in $(jobs_list); do
    read -r w u s f <<< "$(awk -v j="$j" '$1 == j {print $2, $3, $4, $5}' "$OUT/scaling.txt" | sort -g |
      awk -v n="$ROUNDS" 'NR == int((n + 1) / 2)')"
    [ -n "$base" ] || base=$w
    awk -v j="$j" -v w="$w" -v u="$u" -v s="$s" -v f="$f" -v n="$COUNT" -v b="$base" 'BEGIN {
      printf "  %6d %9.2f %9.2f %9.2f %6.1f%% %13.1f %9.2f %11.2f\n", j, w, u, s, 100 * s / u, f / n, b / w, b / w / j }' \
      | tee -a "$REPORT" >&2
  done
  echo "  (goal: speed-up at --jobs $NPROC >= 0.9 x $NPROC; fewer than 90 faults a picture; sys under 5 % of user)" >> "$REPORT"
fi

# ---------------------------------------------------------------- the mixed set, reordered
if [ -z "$ONLY" ] || [ "$ONLY" = order ]; then
  SET=$WORK/set
  mkdir -p "$SET"
  for f in "$PHOTOS"/nature/*.jpg "$PHOTOS"/abstract/Elephants*.jpg; do ln -sfn "$f" "$SET/${f##*/}"; done
  i=0
  for gravity in west center east; do
    i=$((i + 1))
    big=$SET/Elephants24MP_$i.jpg
    [ -s "$big" ] || convert "$PHOTOS/abstract/Elephants_5640x3172.jpg" -resize '6000x4000^' -gravity $gravity \
      -extent 6000x4000 -sampling-factor 2x2 -strip -quality 90 "jpg:$big"
  done
  pictures=("$SET"/*.jpg)
  cat "${pictures[@]}" > /dev/null
  : > "$WORK/export_order.txt"
  for f in "${pictures[@]}"; do printf '"%s","","photo"\n' "$f" >> "$WORK/export_order.txt"; done
  # The three 24 MP pictures and the largest progressive one last.
  { grep -v -e 24MP -e Elephants_5640 "$WORK/export_order.txt"; grep -e 24MP -e Elephants_5640 "$WORK/export_order.txt"; } \
    > "$WORK/export_reordered.txt"
  say "== Mixed set: each picture alone, then the set at several --jobs"
  # What a build of one picture costs besides the conversion (start, export, pages, record),
  # taken from each single picture's time: a build of a 16 x 16 picture.
  convert -size 16x16 xc:gray "$WORK/tiny.jpg"
  printf '"%s","","photo"\n' "$WORK/tiny.jpg" > "$WORK/export_one.txt"
  overhead=$(for ((r = 1; r <= ROUNDS; r++)); do run_build "$WORK/export_one.txt" 1 | cut -d' ' -f1; done | sort -g | head -1)
  sum=0 longest=0 longest_name=
  for f in "${pictures[@]}"; do
    printf '"%s","","photo"\n' "$f" > "$WORK/export_one.txt"
    w=$(for ((r = 1; r <= ROUNDS; r++)); do run_build "$WORK/export_one.txt" 1 | cut -d' ' -f1; done | sort -g | head -1)
    w=$(awk -v w="$w" -v o="$overhead" 'BEGIN { print w - o }')
    sum=$(awk -v a="$sum" -v b="$w" 'BEGIN { print a + b }')
    if awk -v a="$w" -v b="$longest" 'BEGIN { exit !(a > b) }'; then longest=$w longest_name=${f##*/}; fi
  done
  {
    echo
    echo "Mixed set: ${#pictures[@]} pictures; each alone (--jobs 1, best of $ROUNDS, less $overhead s for a build of a tiny picture):"
    echo "  sum $sum s, longest $longest s ($longest_name)"
    printf '  %6s %10s %16s %16s %9s %13s\n' jobs "bound s" "export order s" "reordered s" "/ bound" "(reordered)"
  } >> "$REPORT"
  for j in $(jobs_list); do
    [ "$j" -ge 2 ] || continue
    a=$(measure "$WORK/export_order.txt" "$j" | cut -d' ' -f1)
    b=$(measure "$WORK/export_reordered.txt" "$j" | cut -d' ' -f1)
    awk -v j="$j" -v s="$sum" -v l="$longest" -v a="$a" -v b="$b" 'BEGIN {
      bound = s / j; if (l > bound) bound = l
      printf "  %6d %10.2f %16.2f %16.2f %9.2f %13.2f\n", j, bound, a, b, a / bound, b / bound }' | tee -a "$REPORT" >&2
  done
  echo "  (bound: max(longest, sum / jobs); goal: reordered <= 1.15 x bound)" >> "$REPORT"
fi

# ---------------------------------------------------------------- the window against the command line
if [ -z "$ONLY" ] || [ "$ONLY" = window ]; then
  for tool in Xvfb xdotool openbox xprop; do
    command -v "$tool" >/dev/null || die "$tool is missing (xvfb, xdotool, openbox, x11-utils)"
  done
  [ -x "$APP" ] || die "$APP not found"
  [ -s "$WORK/export_scaling.txt" ] || die "run the scaling part first (it makes the photos)"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$OUT/display" 2> "$OUT/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$OUT/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$OUT/display")"
  openbox --sm-disable > "$OUT/wm.log" 2>&1 &
  wm_pid=$!
  trap 'kill $wm_pid $xvfb_pid 2>/dev/null; rm -rf "$OUT"' EXIT
  sleep 1
  # window_build EXPORT -> wall seconds from Return to the title's "done".
  window_build() {
    local dir=$OUT/window t0 t1 title window
    rm -rf "$dir"
    QT_QPA_PLATFORM=xcb "$APP" > "$OUT/app.log" 2>&1 &
    local app=$!
    window=$(timeout 20 xdotool search --sync --name '^Keldora Gallery Maker$' | head -n 1)
    xdotool windowactivate --sync "$window" > /dev/null 2>&1
    sleep 0.3
    xdotool type --delay 1 "$1"; xdotool key Tab; xdotool type --delay 1 "$dir"; xdotool key Tab
    # One watcher for the title, told of each change by the X server: a look every few
    # milliseconds would start processes and take from the build itself (a twentieth of
    # the command line's own time, measured so).
    coproc TITLE { exec stdbuf -oL xprop -spy -id "$window" _NET_WM_NAME 2>/dev/null; }
    read -r -u "${TITLE[0]}" title  # the title as it is, once the watcher is in place
    t0=$EPOCHREALTIME
    xdotool key Return
    while read -r -u "${TITLE[0]}" title; do  # xprop writes the dash as octal escapes
      [[ $title == *" done, "* ]] && break
    done
    t1=$EPOCHREALTIME
    kill "$TITLE_PID" 2> /dev/null || true
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
    kill $app; wait $app 2> /dev/null || true
    rm -rf "$dir"
  }
  COUNT=$(wc -l < "$WORK/export_scaling.txt")  # the photos the scaling part made
  say "== Window against the command line, --jobs $NPROC, $COUNT photos"
  : > "$OUT/window.txt"; : > "$OUT/cli.txt"
  for ((r = 1; r <= ROUNDS; r++)); do
    run_build "$WORK/export_scaling.txt" "$NPROC" | cut -d' ' -f1 >> "$OUT/cli.txt"
    window_build "$WORK/export_scaling.txt" >> "$OUT/window.txt"
  done
  c=$(median < "$OUT/cli.txt"); w=$(median < "$OUT/window.txt")
  {
    echo
    echo "Window against the command line under Xvfb (openbox), $COUNT photos, every core:"
    echo "  command line $c s, window $w s (Return to \"done\" in the title): window / command line $(awk -v a="$w" -v b="$c" 'BEGIN { printf "%.3f", a / b }')   goal <= 1.05"
    echo "  runs: command line $(tr '\n' ' ' < "$OUT/cli.txt")| window $(tr '\n' ' ' < "$OUT/window.txt")"
  } | tee -a "$REPORT" >&2
fi

echo "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >> "$REPORT"
cat "$REPORT"
