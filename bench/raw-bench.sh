#!/usr/bin/env bash
# Camera RAW benchmark, on DNG files made from a photograph (bench_make_dng):
#  1. a 24 MP RAW with a full-size JPEG preview: ours against LibRaw's simple_dcraw -e
#     (extract the preview) followed by our conversion of that JPEG;
#  2. the same RAW without a preview, developed: ours against dcraw_emu -w -6 followed by
#     cjpeg -quality 90, both on one core, with the share of LibRaw's AHD interpolation
#     (dcraw_emu with -q 3, its default, against -q 0) and how many cores a development
#     keeps busy with --jobs 1 and --jobs 4;
#  3. peak memory of a 61 MP development (9504 x 6336) at --jobs 1, against dcraw_emu's.
#
#   bash bench/raw-bench.sh [--quick] [--no-build] [--build-dir DIR]
#
# Debian 12 or 13; the tools come from scripts/install-deps.sh --bench. Outputs go to a tmpfs folder.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
BUILD=build
ROUNDS=5
DO_BUILD=1
while [ $# -gt 0 ]; do
  case $1 in
    --quick) ROUNDS=2 ;;
    --no-build) DO_BUILD=0 ;;
    --build-dir) BUILD=$2; shift ;;
    *) echo "usage: bash bench/raw-bench.sh [--quick] [--no-build] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
say() { printf '%s\n' "$*" >&2; }

bash scripts/install-deps.sh --bench
if [ $DO_BUILD -eq 1 ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j4 --target keldora-gallery bench_make_dng >/dev/null
fi
BIN=$BUILD/keldora-gallery
for tool in "$BIN" "$BUILD/bench_make_dng" /usr/bin/simple_dcraw /usr/bin/dcraw_emu /usr/bin/cjpeg /usr/bin/time /usr/bin/convert; do
  [ -x "$tool" ] || { say "raw-bench.sh: $tool is missing"; exit 1; }
done

WORK=$(mktemp -d /dev/shm/keldora-raw-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export XDG_CACHE_HOME=$WORK/cache

# The photograph: a mate-backgrounds wallpaper scaled to the sensor's size.
photo=$(ls /usr/share/backgrounds/mate/nature/*.jpg 2>/dev/null | head -1 || true)
make_photo() { # W H OUT.ppm
  if [ -n "$photo" ]; then convert "$photo" -strip -resize "$1x$2!" "$3"
  else convert -size "$1x$2" -seed 1 plasma:fractal -strip "$3"; fi
}
say "== Making the DNG files in $WORK"
make_photo 6000 4000 "$WORK/p24.ppm"
cjpeg -quality 92 "$WORK/p24.ppm" > "$WORK/preview24.jpg"
"$BUILD/bench_make_dng" "$WORK/preview.dng" "$WORK/p24.ppm" --preview "$WORK/preview24.jpg" 6000 4000
"$BUILD/bench_make_dng" "$WORK/developed.dng" "$WORK/p24.ppm"
make_photo 9504 6336 "$WORK/p61.ppm"
"$BUILD/bench_make_dng" "$WORK/big.dng" "$WORK/p61.ppm"
rm -f "$WORK/p24.ppm" "$WORK/p61.ppm"

export_of() { printf '"%s","%s",""\n' "$1" "$2" > "$WORK/$2.txt"; echo "$WORK/$2.txt"; }
# wall seconds, CPU seconds (user + system) and peak RSS in KiB of a command line.
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S %M' -o "$WORK/time" bash -c "$1" >/dev/null 2>"$WORK/err" ||
    { say "failed: $1"; cat "$WORK/err" >&2; exit 1; }
  end=$(date +%s.%N)
  read -r u s m < <(tail -1 "$WORK/time")
  awk -v a="$start" -v b="$end" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.3f %.3f %d\n", b - a, u + s, m }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

ours_preview="'$BIN' '$(export_of "$WORK/preview.dng" preview)' '$WORK/o1' --full --jobs 1"
theirs_preview="cp '$WORK/preview.dng' '$WORK/x.dng' && simple_dcraw -e '$WORK/x.dng' &&
  '$BIN' '$(export_of "$WORK/x.dng.thumb.jpg" extracted)' '$WORK/o2' --full --jobs 1"
ours_dev="'$BIN' '$(export_of "$WORK/developed.dng" developed)' '$WORK/o3' --full --jobs 1"
theirs_dev="OMP_NUM_THREADS=1 dcraw_emu -w -6 -Z - '$WORK/developed.dng' | cjpeg -quality 90 > '$WORK/theirs.jpg'"
emu_ahd="OMP_NUM_THREADS=1 dcraw_emu -w -6 -Z - '$WORK/developed.dng' > /dev/null"
emu_linear="OMP_NUM_THREADS=1 dcraw_emu -w -6 -q 0 -Z - '$WORK/developed.dng' > /dev/null"
ours_dev4="'$BIN' '$(export_of "$WORK/developed.dng" developed4)' '$WORK/o4' --full --jobs 4"
emu_all="dcraw_emu -w -6 -Z - '$WORK/developed.dng' > /dev/null"

# The copy and the extraction of the preview count for simple_dcraw (it writes beside its input).
declare -A wall cpu rss
names=(ours_preview theirs_preview ours_dev theirs_dev emu_ahd emu_linear ours_dev4 emu_all)
for n in "${names[@]}"; do wall[$n]=""; cpu[$n]=""; done
say "== $ROUNDS interleaved rounds"
for ((r = 1; r <= ROUNDS; r++)); do
  for n in "${names[@]}"; do
    read -r w c m < <(measure "${!n}")
    wall[$n]+="$w "; cpu[$n]+="$c "
  done
done
med() { tr ' ' '\n' <<<"$1" | grep . | median; }
for n in "${names[@]}"; do wall[$n]=$(med "${wall[$n]}"); cpu[$n]=$(med "${cpu[$n]}"); done

read -r _ _ big_ours < <(measure "'$BIN' '$(export_of "$WORK/big.dng" big)' '$WORK/o5' --full --jobs 1")
read -r _ _ big_emu < <(measure "OMP_NUM_THREADS=1 dcraw_emu -w -6 -Z - '$WORK/big.dng' > /dev/null")

cat <<EOF
Keldora Gallery Maker RAW benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')
Commit $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(dcraw_emu 2>&1 | grep -m1 -o 'LibRaw [0-9.]*' || echo LibRaw), $(nproc) cores
Medians of $ROUNDS interleaved runs; wall and CPU (user + system) seconds.

                                                      wall s    CPU s
24 MP DNG with a full-size preview
  ours (--jobs 1)                                     $(printf '%6.2f   %6.2f' "${wall[ours_preview]}" "${cpu[ours_preview]}")
  simple_dcraw -e + ours on the JPEG                  $(printf '%6.2f   %6.2f' "${wall[theirs_preview]}" "${cpu[theirs_preview]}")
  ratio ours / theirs, wall                           $(ratio "${wall[ours_preview]}" "${wall[theirs_preview]}")   target <= 1.1
24 MP DNG developed, one core
  ours (--jobs 1)                                     $(printf '%6.2f   %6.2f' "${wall[ours_dev]}" "${cpu[ours_dev]}")
  dcraw_emu -w -6 | cjpeg -quality 90                 $(printf '%6.2f   %6.2f' "${wall[theirs_dev]}" "${cpu[theirs_dev]}")
  ratio ours / theirs, wall                           $(ratio "${wall[ours_dev]}" "${wall[theirs_dev]}")   target <= 1.05
  dcraw_emu alone (AHD, -q 3)                         $(printf '%6.2f   %6.2f' "${wall[emu_ahd]}" "${cpu[emu_ahd]}")
  dcraw_emu with linear interpolation (-q 0)          $(printf '%6.2f   %6.2f' "${wall[emu_linear]}" "${cpu[emu_linear]}")
  AHD's share of our development                      $(awk -v a="${wall[emu_ahd]}" -v l="${wall[emu_linear]}" -v o="${wall[ours_dev]}" 'BEGIN { printf "%.2f s of %.2f s (%.0f %%)", a - l, o, 100 * (a - l) / o }')
Cores kept busy (CPU s / wall s), one development
  ours --jobs 1                                       $(ratio "${cpu[ours_dev]}" "${wall[ours_dev]}")
  ours --jobs 4                                       $(ratio "${cpu[ours_dev4]}" "${wall[ours_dev4]}")   (wall $(printf '%.2f' "${wall[ours_dev4]}") s)
  dcraw_emu, OpenMP's default                         $(ratio "${cpu[emu_all]}" "${wall[emu_all]}")   (wall $(printf '%.2f' "${wall[emu_all]}") s)
Peak resident memory, 61 MP DNG (9504 x 6336) developed, --jobs 1 (MiB)
  ours                                                $(awk -v k="$big_ours" 'BEGIN { printf "%.0f", k / 1024 }')
  dcraw_emu -w -6 (LibRaw's working set)              $(awk -v k="$big_emu" 'BEGIN { printf "%.0f", k / 1024 }')
  target: LibRaw's + the 16-bit picture + 64           $(awk -v k="$big_emu" 'BEGIN { printf "%.0f", k / 1024 + 9504 * 6336 * 8 / 1048576 + 64 }')
EOF
