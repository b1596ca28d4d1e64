#!/usr/bin/env bash
# Whole-program benchmark: the gallery command line against the JPEG codec limit, ImageMagick,
# libvips and GraphicsMagick on a set of real photographs, single-threaded and on all cores,
# plus peak memory and scaling with the number of pictures. Prints a table of ratios and keeps
# the raw numbers in bench/out/results.txt.
#
#   bash bench/run-bench.sh [--quick] [--no-build] [--build-dir DIR] [--report]
#
# Debian 12 or 13, as root (or with sudo): installs what it needs through scripts/install-deps.sh.
set -euo pipefail
export LC_ALL=C

usage() {
  cat <<'EOF'
usage: bash bench/run-bench.sh [--quick] [--no-build] [--build-dir DIR] [--report]
  --quick          fewer runs (about a third of the time; medians are rougher)
  --no-build       use the existing build in the build folder as it is
  --build-dir DIR  build folder (default: build)
  --report         time nothing: print the table again from the last run's bench/out/raw.txt
EOF
}

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
BUILD=build
QUICK=0
DO_BUILD=1
REPORT=0
while [ $# -gt 0 ]; do
  case $1 in
    --quick) QUICK=1 ;;
    --no-build) DO_BUILD=0 ;;
    --report) REPORT=1 DO_BUILD=0 ;;
    --build-dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; BUILD=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
BIN=$BUILD/keldora-gallery
NPROC=$(nproc)

# Rounds are interleaved (every contender once per round) so that a change in the load of the
# machine spreads over all of them instead of landing on one. The slow tools get fewer rounds.
if [ $QUICK -eq 1 ]; then
  ROUNDS=2 SLOW_ROUNDS=1 SCALE4_RUNS=1 SCALE16_RUNS=1
else
  ROUNDS=5 SLOW_ROUNDS=3 SCALE4_RUNS=3 SCALE16_RUNS=2
fi

say() { printf '%s\n' "$*" >&2; }
die() { say "run-bench.sh: $*"; exit 1; }

# ---------------------------------------------------------------- tools and build
bash scripts/install-deps.sh --bench
for tool in djpeg cjpeg /usr/bin/convert vips vipsthumbnail gm /usr/bin/time identify; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

if [ $DO_BUILD -eq 1 ]; then
  say "== Building into $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DKELDORA_TESTS=OFF -DKELDORA_WINDOW=OFF >&2
  cmake --build "$BUILD" --target keldora-gallery >&2
fi
[ -x "$BIN" ] || die "$BIN not found (build it, or leave out --no-build)"
BUILD_TYPE=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true)
case $BUILD_TYPE in
  Release|RelWithDebInfo|MinSizeRel) ;;
  *) say "warning: $BUILD is a '${BUILD_TYPE:-unknown}' build; the figures will not be representative" ;;
esac

# ---------------------------------------------------------------- the picture set
WORK=$ROOT/bench/out
SET=$WORK/set
SCALE=$WORK/scale
mkdir -p "$SET" "$SCALE"
PHOTOS=/usr/share/backgrounds/mate
sources=("$PHOTOS"/nature/*.jpg "$PHOTOS"/abstract/Elephants*.jpg)
[ -e "${sources[0]}" ] || die "no photographs in $PHOTOS (package mate-backgrounds)"
for f in "${sources[@]}"; do ln -sfn "$f" "$SET/${f##*/}"; done

# The large end: 24-megapixel pictures cut from the largest photograph, 4:2:0 like most cameras.
BIG_SOURCE=$PHOTOS/abstract/Elephants_5640x3172.jpg
i=0
for gravity in west center east; do
  i=$((i + 1))
  big=$SET/Elephants24MP_$i.jpg
  if [ ! -s "$big" ]; then
    say "== Making $big (6000 x 4000)"
    /usr/bin/convert "$BIG_SOURCE" -resize '6000x4000^' -gravity $gravity -extent 6000x4000 \
      -sampling-factor 2x2 -strip -quality 90 "jpg:$big.part"
    mv "$big.part" "$big"
  fi
done

pictures=("$SET"/*.jpg)
COUNT=${#pictures[@]}
printf '%s\n' "${pictures[@]}" > "$WORK/list.txt"
: > "$WORK/export.txt"
for f in "${pictures[@]}"; do
  name=${f##*/}
  printf '"%s","%s","photo","%s"\n' "$f" "${name%.jpg}" \
    "$([ -L "$f" ] && echo real || echo generated)" >> "$WORK/export.txt"
done
# Width, height, bytes, path and interlace (JPEG = progressive) per picture, largest first.
identify -ping -format '%w %h %B %d/%f %[interlace]\n' "${pictures[@]}" | sort -k1,1nr -k2,2nr > "$WORK/sizes.txt"
MEGAPIXELS=$(awk '{ s += $1 * $2 } END { printf "%.1f", s / 1e6 }' "$WORK/sizes.txt")
LARGEST=$(awk '{ print $1 * $2, $4 }' "$WORK/sizes.txt" | sort -k1,1nr | head -1 | cut -d' ' -f2-)
LARGEST_DIMS=$(awk -v f="$LARGEST" '$4 == f { print $1 " x " $2 }' "$WORK/sizes.txt")
# A progressive JPEG cannot be streamed: the decoder keeps every coefficient until the last scan.
PROGRESSIVE=$(awk '$5 != "None" { print $1 * $2, $4 }' "$WORK/sizes.txt" | sort -k1,1nr | head -1 |
  cut -d' ' -f2-)

# Scaling: the set repeated under other names (NAME_k.jpg), so every output name differs.
make_repeated() { # K -> export_xK.txt
  local k=$1 out=$WORK/export_x$1.txt j f name
  : > "$out"
  for ((j = 1; j <= k; j++)); do
    for f in "${pictures[@]}"; do
      name=${f##*/}; name=${name%.jpg}
      ln -sfn "$f" "$SCALE/${name}_$j.jpg"
      printf '"%s","%s","photo"\n' "$SCALE/${name}_$j.jpg" "$name" >> "$out"
    done
  done
}
make_repeated 4
make_repeated 16
largest_name=${LARGEST##*/}; largest_name=${largest_name%.jpg}
printf '"%s","largest","photo"\n' "$LARGEST" > "$WORK/export_largest.txt"
[ -z "$PROGRESSIVE" ] ||
  printf '"%s","progressive","photo"\n' "$PROGRESSIVE" > "$WORK/export_progressive.txt"
: > "$WORK/export_largest_n.txt"
for ((j = 1; j <= NPROC; j++)); do
  ln -sfn "$LARGEST" "$SCALE/${largest_name}_$j.jpg"
  printf '"%s","largest","photo"\n' "$SCALE/${largest_name}_$j.jpg" >> "$WORK/export_largest_n.txt"
done

say "== Picture set: $COUNT pictures, $MEGAPIXELS megapixels (mate-backgrounds photographs" \
  "and 3 generated 6000 x 4000), largest ${largest_name} ($LARGEST_DIMS)"

# Every input in the page cache before anything is timed.
cat "${pictures[@]}" > /dev/null

# ---------------------------------------------------------------- outputs on tmpfs
need_kb=$(( $(du -LkS "$SET" | cut -f1) * 16 * 2 + 1024 * 1024 ))
if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $need_kb ]; then
  OUT=$(mktemp -d /dev/shm/keldora-bench.XXXXXX)
else
  say "warning: /dev/shm is missing or too small; outputs go to bench/out/tmp (disk)"
  mkdir -p "$WORK/tmp"; OUT=$(mktemp -d "$WORK/tmp/run.XXXXXX")
fi
trap 'rm -rf "$OUT"' EXIT
TIMEF=$OUT/time.txt
# Build records go to a cache folder of the benchmark's own (every timed build is a full one).
export XDG_CACHE_HOME=$WORK/cache
RAW=$WORK/raw.txt
STATE=$WORK/raw-run.txt

# ---------------------------------------------------------------- the contenders
# contender_command NAME OUTDIR [EXPORT]: sets CMD to one run of NAME over the set (or, for
# ours, the export given), writing into OUTDIR.
contender_command() {
  local name=$1 dir=$2 export=${3:-$WORK/export.txt}
  local single=(env MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1)
  case $name in
    ours-1) CMD=("$BIN" "$export" "$dir" --jobs 1 --full) ;;
    ours-N) CMD=("$BIN" "$export" "$dir" --jobs "$NPROC" --full) ;;
    djpeg) CMD=(sh -c 'mkdir -p "$2" && djpeg -dct fast -ppm "$1" > "$2/decoded.ppm"' _ "$export" "$dir") ;;
    codec-1|magick-1|vips-1|gm-1)
      CMD=("${single[@]}" sh bench/convert-set.sh "${name%-1}" 1 "$WORK/list.txt" "$dir") ;;
    codec-N|magick-N|vips-N|gm-N)
      CMD=(sh bench/convert-set.sh "${name%-N}" "$NPROC" "$WORK/list.txt" "$dir") ;;
    *) die "unknown contender $name" ;;
  esac
}

# measure LABEL ROUND CONTENDER [EXPORT]: wall seconds (bash clock), user and system CPU seconds
# and maximum resident set (KiB, of the largest single process) of one run, into raw.txt.
# Standard error goes to a file, so ours never sees a terminal and draws no progress line.
measure() {
  local label=$1 round=$2 dir=$OUT/$1 t0 t1 rc=0 u s m load
  contender_command "$3" "$dir" ${4:+"$4"}
  rm -rf "$dir"
  read -r load _ < /proc/loadavg
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$TIMEF" "${CMD[@]}" > "$OUT/$label.log" 2> "$OUT/$label.err" ||
    rc=$?
  t1=$EPOCHREALTIME
  if [ $rc -ne 0 ] || grep -q 'failed' "$OUT/$label.log"; then
    say "$label failed (exit $rc):"; tail -5 "$OUT/$label.err" "$OUT/$label.log" >&2; exit 1
  fi
  read -r u s m < "$TIMEF"
  awk -v l="$label" -v r="$round" -v a="$t0" -v b="$t1" -v u="$u" -v s="$s" -v m="$m" \
    -v load="$load" 'BEGIN { printf "%s %s %.3f %.2f %.2f %d %s\n", l, r, b - a, u, s, m, load }' \
    >> "$RAW"
  rm -rf "$dir"
}

# figure LABEL FIELD FN: median (or max) of a field of raw.txt over the runs of LABEL.
# Fields: 3 wall s, 4 user s, 5 system s, 6 max RSS KiB, 7 load average (1 min) before the run;
# 8 = user + system. FN: median, min or max.
figure() {
  awk -v l="$1" -v f="$2" '$1 == l { print (f == 8 ? $4 + $5 : $f) }' "$RAW" | sort -g |
    awk -v fn="${3:-median}" '{ v[NR] = $1 } END {
      if (NR == 0) { print "nan"; exit }
      if (fn == "max") print v[NR]
      else if (fn == "min") print v[1]
      else if (NR % 2) print v[(NR + 1) / 2]
      else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

if [ $REPORT -eq 0 ]; then
# ---------------------------------------------------------------- one check of the outputs
say "== Checking every contender's outputs once (2 pictures)"
CHECK=$OUT/check
mkdir -p "$CHECK"
small=$(awk 'END { print $4 }' "$WORK/sizes.txt")
printf '%s\n%s\n' "$small" "$LARGEST" > "$CHECK/list.txt"
printf '"%s","",""\n"%s","",""\n' "$small" "$LARGEST" > "$CHECK/export.txt"
check_outputs() { # DIR NAME
  local dir=$1 who=$2 f name want got bar mid
  for f in "$small" "$LARGEST"; do
    name=${f##*/}; name=${name%.jpg}
    want=$(awk -v f="$f" '$4 == f { print $1 "x" $2 }' "$WORK/sizes.txt")
    got=$(identify -format '%wx%h' "$dir/$name.jpg" 2>/dev/null || echo missing)
    [ "$got" = "$want" ] || die "$who: $name.jpg is $got, expected $want"
    got=$(identify -format '%wx%h' "$dir/tmb_$name.jpg" 2>/dev/null || echo missing)
    [ "$got" = 240x240 ] || die "$who: tmb_$name.jpg is $got, expected 240x240"
    # Every picture of the set is wider than tall: black bars at the top, picture in the middle.
    bar=$(/usr/bin/convert "$dir/tmb_$name.jpg" -crop 200x4+20+0 -format '%[fx:int(255*maxima)]' info:)
    mid=$(/usr/bin/convert "$dir/tmb_$name.jpg" -crop 40x40+100+100 -format '%[fx:int(255*mean)]' info:)
    [ "$bar" -le 16 ] && [ "$mid" -gt 16 ] ||
      die "$who: tmb_$name.jpg is not letterboxed in black (top bar max $bar, middle mean $mid)"
  done
  say "   $who: full copies at full size, thumbnails 240x240 letterboxed - ok"
}
"$BIN" "$CHECK/export.txt" "$CHECK/ours" --jobs 1 > "$CHECK/ours.log" 2>&1 ||
  { cat "$CHECK/ours.log" >&2; die "keldora-gallery failed"; }
! grep -q failed "$CHECK/ours.log" || { cat "$CHECK/ours.log" >&2; die "keldora-gallery failed"; }
check_outputs "$CHECK/ours" keldora-gallery
for tool in magick vips gm; do
  MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1 \
    sh bench/convert-set.sh $tool 1 "$CHECK/list.txt" "$CHECK/$tool"
  check_outputs "$CHECK/$tool" $tool
done
sh bench/convert-set.sh codec 1 "$CHECK/list.txt" "$CHECK/codec"
[ "$(identify -format '%wx%h' "$CHECK/codec/$largest_name.jpg")" = "${LARGEST_DIMS// /}" ] ||
  die "codec: wrong output size"
rm -rf "$CHECK"

# ---------------------------------------------------------------- timing
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
T_START=$EPOCHREALTIME
rm -f "$STATE"
: > "$RAW"
RUN_DATE=$(date -u '+%Y-%m-%d %H:%M UTC')
OUT_FS="$(df -P "$OUT" | awk 'NR == 2 { print $1 }') ($OUT)"
COMMIT="$(git rev-parse --short HEAD 2>/dev/null || echo '?')$(
  [ -z "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] || echo ' + local changes')"
contenders_fast=(ours-1 codec-1 vips-1 ours-N codec-N vips-N)
contenders_slow=(magick-1 gm-1 magick-N gm-N)
for ((r = 1; r <= ROUNDS; r++)); do
  say "== Round $r of $ROUNDS"
  for c in "${contenders_fast[@]}"; do measure "$c" $r "$c"; done
  if [ $r -le $SLOW_ROUNDS ]; then
    for c in "${contenders_slow[@]}"; do measure "$c" $r "$c"; done
  fi
done

say "== Peak memory on $largest_name alone, and $NPROC copies of it"
measure rss-largest-1 1 ours-1 "$WORK/export_largest.txt"
measure rss-largest-N 1 ours-N "$WORK/export_largest.txt"
measure rss-largest-xN 1 ours-N "$WORK/export_largest_n.txt"
if [ -n "$PROGRESSIVE" ]; then
  measure rss-progressive-1 1 ours-1 "$WORK/export_progressive.txt"
  measure rss-progressive-djpeg 1 djpeg "$PROGRESSIVE"
fi

say "== Scaling: the set 4 and 16 times (--jobs $NPROC)"
for ((r = 1; r <= SCALE16_RUNS || r <= SCALE4_RUNS; r++)); do
  [ $r -gt $SCALE4_RUNS ] || measure scale-x4 $r ours-N "$WORK/export_x4.txt"
  [ $r -gt $SCALE16_RUNS ] || measure scale-x16 $r ours-N "$WORK/export_x16.txt"
done
T_END=$EPOCHREALTIME
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)
declare -p RUN_DATE OUT_FS COMMIT ROUNDS SLOW_ROUNDS SCALE4_RUNS SCALE16_RUNS LOAD_START LOAD_END T_START T_END \
  > "$STATE"
fi
[ -s "$RAW" ] && [ -s "$STATE" ] || die "no earlier run in bench/out to report"
source "$STATE"

# ---------------------------------------------------------------- the table
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

{
  echo "Keldora Gallery Maker benchmark, $RUN_DATE"
  echo "Commit $COMMIT, build $BUILD (${BUILD_TYPE:-?})"
  echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $NPROC cores;" \
    "load average $LOAD_START at start, $LOAD_END at end"
  echo "Set: $COUNT pictures, $MEGAPIXELS megapixels: JPEG photographs of mate-backgrounds" \
    "(nature/*.jpg, Elephants*.jpg) and 3 generated 6000 x 4000 (quality 90, 4:2:0)"
  echo "Outputs on $OUT_FS." \
    "Medians of $ROUNDS runs ($SLOW_ROUNDS for ImageMagick and GraphicsMagick), interleaved."
  echo
  printf '%-32s %8s %8s %7s   %8s %8s %7s\n' "" "1 core" "" "" "$NPROC cores" "" ""
  printf '%-32s %8s %8s %7s   %8s %8s %7s\n' "" "wall s" "CPU s" "x ours" "wall s" "CPU s" "x ours"
  o1=$(figure ours-1 3); oN=$(figure ours-N 3)
  row() { # LABEL KEY
    local w1 wN
    w1=$(figure "$2-1" 3); wN=$(figure "$2-N" 3)
    printf '%-32s %8.2f %8.2f %7s   %8.2f %8.2f %7s\n' "$1" "$w1" "$(figure "$2-1" 8)" \
      "$(ratio "$w1" "$o1")" "$wN" "$(figure "$2-N" 8)" "$(ratio "$wN" "$oN")"
  }
  row "keldora-gallery --jobs 1 / $NPROC" ours
  row "codec limit (djpeg + cjpeg)" codec
  row "libvips (vipsthumbnail, vips)" vips
  row "ImageMagick (convert)" magick
  row "GraphicsMagick (gm convert x2)" gm
  echo "(x ours: the contender's wall time divided by ours; above 1, ours is faster."
  echo " CPU s: user + system of all its processes; wall well above CPU on 1 core means a busy machine.)"
  echo
  printf '%-44s %15s   %s\n' "ours --jobs 1 / codec limit, wall" "$(ratio "$o1" "$(figure codec-1 3)")" "target <= 0.95"
  printf '%-44s %15s\n' "ours --jobs 1 / codec limit, CPU" "$(ratio "$(figure ours-1 8)" "$(figure codec-1 8)")"
  printf '%-44s %15s   %s\n' "speed-up of --jobs $NPROC over --jobs 1" "$(ratio "$o1" "$oN")" \
    "at most sum / longest picture here; bench/parallel-bench.sh for the rest"
  printf '%-44s %7s %7s   %s\n' "libvips / ours, 1 core and $NPROC cores" \
    "$(ratio "$(figure vips-1 3)" "$o1")" "$(ratio "$(figure vips-N 3)" "$oN")" "target >= 1.3"
  printf '%-44s %7s %7s   %s\n' "ImageMagick / ours, 1 core and $NPROC cores" \
    "$(ratio "$(figure magick-1 3)" "$o1")" "$(ratio "$(figure magick-N 3)" "$oN")" "target >= 3"
  echo
  echo "Peak resident memory of keldora-gallery (MiB):"
  printf '  %-50s %7s   %s\n' "$largest_name ($LARGEST_DIMS) alone, --jobs 1" \
    "$(mib "$(figure rss-largest-1 6 max)")" "target <= 64"
  printf '  %-50s %7s\n' "$largest_name alone, --jobs $NPROC" "$(mib "$(figure rss-largest-N 6 max)")"
  printf '  %-50s %7s   %s\n' "$NPROC copies of $largest_name, --jobs $NPROC" \
    "$(mib "$(figure rss-largest-xN 6 max)")" "target <= $NPROC x 64"
  if [ -n "$PROGRESSIVE" ]; then
    p_name=${PROGRESSIVE##*/}
    printf '  %-50s %7s   %s\n' "progressive ${p_name%.jpg} alone, --jobs 1" \
      "$(mib "$(figure rss-progressive-1 6 max)")" \
      "djpeg alone: $(mib "$(figure rss-progressive-djpeg 6 max)")"
  fi
  printf '  %-50s %7s\n' "the whole set, --jobs 1" "$(mib "$(figure ours-1 6 max)")"
  printf '  %-50s %7s\n' "the whole set, --jobs $NPROC" "$(mib "$(figure ours-N 6 max)")"
  echo
  echo "Scaling, --jobs $NPROC (4x: median of $SCALE4_RUNS, 16x: of $SCALE16_RUNS):"
  printf '  %-10s %9s %11s %9s %14s %13s\n' set pictures megapixels "wall s" "ms / picture" "peak RSS MiB"
  base=""
  for k in 1 4 16; do
    if [ $k -eq 1 ]; then key=ours-N; else key=scale-x$k; fi
    w=$(figure $key 3)
    per=$(awk -v w="$w" -v n=$((COUNT * k)) 'BEGIN { printf "%.1f", 1000 * w / n }')
    [ -n "$base" ] || base=$per
    printf '  %-10s %9d %11.1f %9.2f %14s %13s   (x%s of 1x)\n' "${k}x" $((COUNT * k)) \
      "$(awk -v m="$MEGAPIXELS" -v k=$k 'BEGIN { print m * k }')" "$w" "$per" \
      "$(mib "$(figure $key 6 max)")" "$(ratio "$per" "$base")"
  done
  echo
  awk -v a="$T_START" -v b="$T_END" 'BEGIN { printf "Timed part took %.0f s.\n", b - a }'
} > "$WORK/table.txt"

{
  cat "$WORK/table.txt"
  echo
  echo "Per contender: runs, wall s median / min / max, CPU s median, load average median"
  for label in $(awk '!seen[$1]++ { print $1 }' "$RAW"); do
    printf '  %-16s %2d  %8.3f %8.3f %8.3f  %8.2f  %5.2f\n' "$label" \
      "$(awk -v l="$label" '$1 == l' "$RAW" | wc -l)" "$(figure "$label" 3)" \
      "$(figure "$label" 3 min)" "$(figure "$label" 3 max)" "$(figure "$label" 8)" "$(figure "$label" 7)"
  done
  echo
  echo "Raw runs: label round wall_s user_s system_s max_rss_KiB load_average_before"
  cat "$RAW"
  echo
  echo "Pictures: width height bytes path interlace"
  cat "$WORK/sizes.txt"
  echo
  echo "Tools: $(djpeg -version 2>&1 | head -1); $(/usr/bin/convert -version | head -1);" \
    "$(vips --version); $(gm version | head -1)"
} > "$WORK/results.txt"

cat "$WORK/table.txt"
say "Raw numbers: bench/out/results.txt"
