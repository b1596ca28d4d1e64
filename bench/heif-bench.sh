#!/usr/bin/env bash
# HEIC and AVIF: the gallery command line against the codec limit (libheif's decode to PPM,
# bench_heif_ppm, plus `cjpeg -quality 90`, one picture after the other) on a 12-megapixel
# HEIC made with heif-enc, a 12-megapixel AVIF made with avifenc and the phone HEICs of the
# modern corpus (../shared/corpus-modern or $KELDORA_CORPUS_MODERN, when it is there), in
# interleaved rounds; then the peak memory of one 48-megapixel HEIC at --jobs 1; then how a
# build of 200 HEICs scales from --jobs 1 to --jobs nproc beside the same 200 photographs
# as JPEG. libheif's own tool writing the JPEG directly (heif-convert -q 90) is timed beside
# them for reference.
#
#   bash bench/heif-bench.sh [--quick] [--no-build] [--build-dir DIR] [--only-scaling]
#
# The generated pictures are kept in bench/out/heif/ (the 48-megapixel HEIC takes heif-enc
# about a minute to make).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD BUILD=build ROUNDS=5 DO_BUILD=1 ONLY_SCALING=0
while [ $# -gt 0 ]; do
  case $1 in
    --quick) ROUNDS=2 ;;
    --only-scaling) ONLY_SCALING=1 ;;
    --no-build) DO_BUILD=0 ;;
    --build-dir) BUILD=$2; shift ;;
    *) echo "usage: bash bench/heif-bench.sh [--quick] [--no-build] [--build-dir DIR] [--only-scaling]" >&2; exit 2 ;;
  esac
  shift
done
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
say() { printf '%s\n' "$*" >&2; }

bash scripts/install-deps.sh --bench
if [ $DO_BUILD -eq 1 ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" --target keldora-gallery bench_heif_ppm >/dev/null
fi
BIN=$BUILD/keldora-gallery PPM=$BUILD/bench_heif_ppm
for tool in "$BIN" "$PPM" heif-enc avifenc heif-convert cjpeg /usr/bin/convert /usr/bin/time; do
  command -v "$tool" >/dev/null || { say "heif-bench.sh: $tool is missing"; exit 1; }
done

# ---------------------------------------------------------------- pictures
src=bench/out/heif
mkdir -p "$src"
photo=/usr/share/backgrounds/mate/nature/Blinds.jpg
if [ ! -f "$src/12mp.heic" ] || [ ! -f "$src/12mp.avif" ] || [ ! -f "$src/48mp.heic" ]; then
  say "making the test pictures from $photo"
  /usr/bin/convert "$photo" -resize 4000x3000! -depth 8 "$src/12mp.png"
  /usr/bin/convert "$photo" -resize 8000x6000! -depth 8 "$src/48mp.png"
  heif-enc -q 85 "$src/12mp.png" -o "$src/12mp.heic" >/dev/null
  avifenc -s 6 -j all "$src/12mp.png" "$src/12mp.avif" >/dev/null
  heif-enc -q 85 "$src/48mp.png" -o "$src/48mp.heic" >/dev/null
  rm -f "$src/12mp.png" "$src/48mp.png"
fi
modern=${KELDORA_CORPUS_MODERN:-$(cd "$ROOT/.." && pwd)/shared/corpus-modern}
phones=()
for f in "digicam_corpus/Apple/iPhone 13 Pro/IMG_8563.HEIC" "digicam_corpus/Apple/iPhone 13 Pro/IMG_8569.HEIC" \
         "digicam_corpus/Apple/iPhone XR/IMG_3579.HEIC" "exif-samples/heic/mobile/iphone_13_pro_max.HEIC" \
         "metadata-extractor-images/heic/IMG_2927.HEIC" "pillow_heif/tests/images/heif_other/pug.heic"; do
  [ -f "$modern/$f" ] && phones+=("$modern/$f")
done

work=$(mktemp -d /dev/shm/keldora-heif.XXXXXX)
trap 'rm -rf "$work"' EXIT
sets=(heic12 avif12)
printf '%s\n' "$ROOT/$src/12mp.heic" > "$work/heic12.list"
printf '%s\n' "$ROOT/$src/12mp.avif" > "$work/avif12.list"
if [ ${#phones[@]} -gt 0 ]; then
  printf '%s\n' "${phones[@]}" > "$work/phones.list"
  sets+=(phones)
else
  say "no modern corpus at $modern: the phone HEICs are left out"
fi
for s in "${sets[@]}"; do
  sed 's/.*/"&","",""/' "$work/$s.list" > "$work/$s.export"
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

if [ $ONLY_SCALING -eq 0 ]; then
# ---------------------------------------------------------------- timing
# One run: wall, user + system seconds.
timed() { /usr/bin/time -f '%e %U %S' -o "$work/t" "$@" >/dev/null 2>&1; awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/t"; }
ours() { rm -rf "$work/o"; timed "$BIN" "$work/$1.export" "$work/o" --jobs 1 --full; }
codec() { timed sh -c 'while IFS= read -r f; do "$1" "$f" > "$2/p.ppm" && cjpeg -quality 90 "$2/p.ppm" > "$2/p.jpg"; done < "$3"' sh "$PPM" "$work" "$work/$1.list"; }
direct() { timed sh -c 'while IFS= read -r f; do heif-convert --quiet -q 90 "$f" "$2/d.jpg"; done < "$1"' sh "$work/$1.list" "$work"; }

: > "$work/raw"
for round in $(seq "$ROUNDS"); do
  for s in "${sets[@]}"; do
    for c in ours codec direct; do
      echo "$s $c $($c "$s")" >> "$work/raw"
    done
  done
  say "round $round of $ROUNDS done"
done

echo "HEIC and AVIF conversion, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "Machine: $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg); $(heif-convert --help 2>&1 | head -1 | sed 's/^ *//')"
echo "Medians of $ROUNDS interleaved runs, --jobs 1, outputs on tmpfs."
printf '\n%-22s %8s %8s %8s %8s %8s %8s %8s\n' "set (pictures)" "ours" "codec" "ratio" "ours" "codec" "ratio" "direct"
printf '%-22s %8s %8s %8s %8s %8s %8s %8s\n' "" "wall s" "wall s" "wall" "CPU s" "CPU s" "CPU" "wall s"
for s in "${sets[@]}"; do
  pick() { awk -v s="$s" -v c="$1" -v f="$2" '$1 == s && $2 == c {print $f}' "$work/raw" | median; }
  o=$(pick ours 3) c=$(pick codec 3) d=$(pick direct 3) oc=$(pick ours 4) cc=$(pick codec 4)
  printf '%-22s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n' "$s ($(wc -l < "$work/$s.list"))" "$o" "$c" \
    "$(awk -v a="$o" -v b="$c" 'BEGIN {print a / b}')" "$oc" "$cc" "$(awk -v a="$oc" -v b="$cc" 'BEGIN {print a / b}')" "$d"
done
echo "(ours: both outputs, --jobs 1; codec: bench_heif_ppm + cjpeg -quality 90, the full-size copy only;"
echo " direct: heif-convert -q 90 writing the JPEG itself from YCbCr. ratio: ours / codec, target <= 1.0."
echo " CPU: user + system. libheif's own tools decode a grid's tiles on several threads; ours on one.)"

# ---------------------------------------------------------------- memory
printf '"%s","",""\n' "$ROOT/$src/48mp.heic" > "$work/48.export"
rm -rf "$work/o"
/usr/bin/time -f '%M' -o "$work/m" "$BIN" "$work/48.export" "$work/o" --jobs 1 --full >/dev/null
peak=$(awk '{printf "%.1f", $1 / 1024}' "$work/m")
limit=$(awk 'BEGIN {printf "%.1f", 8000 * 6000 * 8 / 1048576 + 64}')
echo
echo "Peak resident memory, 48 MP HEIC (8000 x 6000), --jobs 1: $peak MiB; target <= $limit MiB (picture at 8 bytes a pixel + 64 MiB)"
fi

# ---------------------------------------------------------------- 200 HEICs on every core
# The twelve nature wallpapers at 2560 x 1600, each as a HEIC (heif-enc -q 85) and as a JPEG
# (quality 90), under 200 names each: the speed-up from --jobs 1 to --jobs nproc of both.
scale=$src/scaling
mkdir -p "$scale"
for f in /usr/share/backgrounds/mate/nature/*.jpg; do
  n=${f##*/}; n=${n%.jpg}
  [ -s "$scale/$n.heic" ] && [ -s "$scale/$n.jpg" ] && continue
  /usr/bin/convert "$f" -resize '2560x1600!' -depth 8 "$scale/$n.png"
  /usr/bin/convert "$scale/$n.png" -sampling-factor 2x2 -quality 90 "$scale/$n.jpg"
  heif-enc -q 85 "$scale/$n.png" -o "$scale/$n.heic" >/dev/null
  rm -f "$scale/$n.png"
done
for kind in heic jpg; do
  files=("$ROOT/$scale"/*.$kind)
  mkdir -p "$work/links-$kind"
  : > "$work/scale-$kind.export"
  for ((i = 0; i < 200; i++)); do
    f=${files[i % ${#files[@]}]}; n=${f##*/}
    ln -sfn "$f" "$work/links-$kind/${i}_$n"
    printf '"%s","",""\n' "$work/links-$kind/${i}_$n" >> "$work/scale-$kind.export"
  done
done
wall() { rm -rf "$work/o"; /usr/bin/time -f '%e' -o "$work/t" "$BIN" "$1" "$work/o" --jobs "$2" --full >/dev/null 2>&1; cat "$work/t"; }
N=$(nproc)
: > "$work/scale"
for round in $(seq "$ROUNDS"); do
  for kind in heic jpg; do
    for j in 1 "$N"; do echo "$kind $j $(wall "$work/scale-$kind.export" "$j")" >> "$work/scale"; done
  done
done
echo
echo "200 photographs of 2560 x 1600, --full, medians of $ROUNDS interleaved rounds (wall s):"
for kind in heic jpg; do
  one=$(awk -v k="$kind" '$1 == k && $2 == 1 {print $3}' "$work/scale" | median)
  all=$(awk -v k="$kind" -v n="$N" '$1 == k && $2 == n {print $3}' "$work/scale" | median)
  printf '  %-5s --jobs 1 %7.2f   --jobs %d %6.2f   speed-up %5.2f (%.2f x %d)\n' "$kind" "$one" "$N" "$all" \
    "$(awk -v a="$one" -v b="$all" 'BEGIN {print a / b}')" "$(awk -v a="$one" -v b="$all" -v n="$N" 'BEGIN {print a / b / n}')" "$N"
done
