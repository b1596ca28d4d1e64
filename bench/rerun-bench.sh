#!/usr/bin/env bash
# Re-run benchmark: a gallery of many entries (real photographs reused under other names)
# built in full, then built again after nothing, after touching 10 sources, and after
# adding 10 entries at the front of the export. The 10 touched pictures are also converted
# alone, as the yardstick for the second re-run.
#
#   bash bench/rerun-bench.sh [--count N] [--width W] [--jobs J] [--no-build] [--build-dir DIR]
#
# --count    entries in the export (default 10000)
# --width    resize the photographs to W pixels wide first (default: as they are, 2560 wide
#            and more); smaller pictures make the full build shorter and the ratios harsher
# --jobs     pictures converted at once (default 2)
set -euo pipefail
export LC_ALL=C

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
BUILD=build COUNT=10000 WIDTH=0 JOBS=2 DO_BUILD=1
while [ $# -gt 0 ]; do
  case $1 in
    --count) COUNT=$2; shift ;;
    --width) WIDTH=$2; shift ;;
    --jobs) JOBS=$2; shift ;;
    --no-build) DO_BUILD=0 ;;
    --build-dir) BUILD=$2; shift ;;
    *) echo "usage: bash bench/rerun-bench.sh [--count N] [--width W] [--jobs J] [--no-build] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
BIN=$BUILD/keldora-gallery
say() { printf '%s\n' "$*" >&2; }

bash scripts/install-deps.sh --bench
if [ $DO_BUILD -eq 1 ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DKELDORA_TESTS=OFF -DKELDORA_WINDOW=OFF >&2
  cmake --build "$BUILD" --target keldora-gallery >&2
fi
[ -x "$BIN" ] || { say "$BIN not found"; exit 1; }

WORK=$ROOT/bench/out/rerun
rm -rf "$WORK/set" "$WORK/out" "$WORK/alone" "$WORK/cache"
mkdir -p "$WORK/photos" "$WORK/set"
# Records go to a cache folder of the benchmark's own.
export XDG_CACHE_HOME=$WORK/cache

photos=()
for f in /usr/share/backgrounds/mate/nature/*.jpg; do
  if [ "$WIDTH" -gt 0 ]; then
    small=$WORK/photos/w${WIDTH}_${f##*/}
    [ -s "$small" ] || /usr/bin/convert "$f" -resize "${WIDTH}x" -quality 90 "$small"
    photos+=("$small")
  else
    photos+=("$f")
  fi
done
[ ${#photos[@]} -gt 0 ] || { say "no photographs (package mate-backgrounds)"; exit 1; }

# Entry k is photo_k.jpg: a link to one of the photographs, except the first 10, which are
# copies of their own, so that touching one touches no other entry.
entry() { # K -> export line
  local k=$1 f=$WORK/set/photo_$1.jpg p=${photos[$(($1 % ${#photos[@]}))]}
  if [ "$k" -lt 10 ] || [ "$k" -ge "$COUNT" ]; then cp "$p" "$f"; else ln -sfn "$p" "$f"; fi
  printf '"%s","photo %d","kw%d","all"\n' "$f" "$k" $((k % 50))
}
: > "$WORK/export.txt"
for ((k = 0; k < COUNT; k++)); do entry $k >> "$WORK/export.txt"; done
: > "$WORK/front.txt"
for ((k = COUNT; k < COUNT + 10; k++)); do entry $k >> "$WORK/front.txt"; done
head -10 "$WORK/export.txt" > "$WORK/touched.txt"
sleep 1  # older than the file system's time step, so their state counts

run() { # LABEL ARGS... -> seconds on stdout
  local t0 t1
  t0=$(date +%s.%N)
  "$BIN" "$@" --jobs "$JOBS" > /dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

say "== $COUNT entries, ${#photos[@]} photographs$([ "$WIDTH" -gt 0 ] && echo ", $WIDTH wide"), --jobs $JOBS"
full=$(run "$WORK/export.txt" "$WORK/out" --full)
say "full build: $full s"
same=$(run "$WORK/export.txt" "$WORK/out")
say "re-run, nothing changed: $same s"

for ((k = 0; k < 10; k++)); do touch "$WORK/set/photo_$k.jpg"; done
sleep 1
alone=$(run "$WORK/touched.txt" "$WORK/alone" --full)
touched=$(run "$WORK/export.txt" "$WORK/out")
say "re-run, 10 sources touched: $touched s (those 10 alone: $alone s)"

cat "$WORK/front.txt" "$WORK/export.txt" > "$WORK/export_front.txt"
sleep 1
front=$(run "$WORK/export_front.txt" "$WORK/out")
say "re-run, 10 entries added at the front: $front s"

awk -v n="$COUNT" -v full="$full" -v same="$same" -v touched="$touched" -v alone="$alone" -v front="$front" 'BEGIN {
  printf "\n%-44s %10s\n", "rerun benchmark (" n " entries)", "seconds"
  printf "%-44s %10.3f\n", "full build", full
  printf "%-44s %10.3f   %.2f %% of the full build (target <= 2 %%, <= 1 s)\n", "re-run, nothing changed", same, 100 * same / full
  printf "%-44s %10.3f   target <= 1 s + %.3f\n", "re-run, 10 sources touched", touched, alone
  printf "%-44s %10.3f\n", "  (those 10 converted alone)", alone
  printf "%-44s %10.3f\n", "re-run, 10 entries added at the front", front
}'
