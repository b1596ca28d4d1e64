#!/usr/bin/env bash
# WebP and JPEG XL: our conversion of a 12-megapixel picture against the codec's own
# decoder writing PPM plus `cjpeg -quality 90`, in interleaved rounds on one core.
#   bench/webp-jxl-bench.sh [--rounds N] [--no-build] [--build-dir DIR]
# The pictures are a 4000 x 3000 photograph-like cut made with ImageMagick, encoded by
# cwebp (quality 75) and cjxl (its defaults: distance 1, effort 7); the JPEG XL decoder runs
# with one thread, as ours does. Prints medians of wall time and the ratio (target <= 1.0).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/rounds.sh"
for tool in cwebp dwebp cjxl djxl cjpeg convert; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/install-deps.sh --bench)" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/keldora-wj.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
# A busy picture: noise blurred into texture over a gradient, as photographs are.
convert -size 4000x3000 plasma:fractal -blur 0x1 -attenuate 0.3 +noise Gaussian "$work/src.ppm"
cwebp -quiet -q 75 "$work/src.ppm" -o "$work/pic.webp"
cjxl "$work/src.ppm" "$work/pic.jxl" --quiet 2>/dev/null
for f in webp jxl; do printf '"%s","",""\n' "$work/pic.$f" >"$work/$f.txt"; done

declare -A t
for ((r = 0; r < rounds; ++r)); do
  t[ours_webp]+="$(time_of taskset -c 0 "$ours" "$work/webp.txt" "$work/out" --jobs 1 --full) "
  t[ref_webp]+="$(time_of taskset -c 0 sh -c "dwebp -quiet '$work/pic.webp' -ppm -o '$work/d.ppm' && cjpeg -quality 90 '$work/d.ppm' >'$work/d.jpg'") "
  t[ours_jxl]+="$(time_of taskset -c 0 "$ours" "$work/jxl.txt" "$work/out" --jobs 1 --full) "
  t[ref_jxl]+="$(time_of taskset -c 0 sh -c "djxl '$work/pic.jxl' '$work/j.ppm' --num_threads=1 && cjpeg -quality 90 '$work/j.ppm' >'$work/j.jpg'") "
done
echo "WebP and JPEG XL, 4000 x 3000, one core, medians of $rounds interleaved rounds (wall s)"
for f in webp jxl; do
  o=$(echo "${t[ours_$f]}" | median) c=$(echo "${t[ref_$f]}" | median)
  printf '%-5s ours %6.3f   %s to PPM + cjpeg -quality 90 %6.3f   ours / theirs %5.2f   target <= 1.0\n' \
    "$f" "$o" "$([ $f = webp ] && echo dwebp || echo djxl)" "$c" "$(echo "$o / $c" | bc -l)"
done
