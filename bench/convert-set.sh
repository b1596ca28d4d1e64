#!/bin/sh
# Makes the same two outputs as the gallery (tmb_NAME.jpg, 240 x 240 letterboxed at quality 65,
# and NAME.jpg, full size at quality 90) with another tool, for every picture listed in LIST
# (one path a line). Used by run-bench.sh; JOBS 1 runs the pictures one after the other in this
# shell, JOBS > 1 runs one process per picture, JOBS at once, through xargs.
#
#   sh bench/convert-set.sh TOOL JOBS LIST OUTDIR     TOOL: codec, magick, vips, gm
set -eu

one() { # TOOL OUTDIR PICTURE
  tool=$1 dir=$2 in=$3
  name=${in##*/}
  name=${name%.*}
  case $tool in
    codec) # the floor: one decode (fast integer IDCT) and one quality-90 encode, nothing else
      djpeg -dct fast -ppm "$in" > "$dir/$name.ppm"
      cjpeg -quality 90 "$dir/$name.ppm" > "$dir/$name.jpg" ;;
    magick) # one process, one decode, both outputs
      /usr/bin/convert "$in" \( +clone -resize 240x240 -background black -gravity center \
        -extent 240x240 -quality 65 -write "$dir/tmb_$name.jpg" +delete \) \
        -quality 90 "$dir/$name.jpg" ;;
    vips) # shrink-on-load thumbnail, embedded in black, then the full copy
      vipsthumbnail "$in" --size 240x240 -o "$dir/t_$name.jpg[Q=65]"
      vips gravity "$dir/t_$name.jpg" "$dir/tmb_$name.jpg[Q=65]" centre 240 240 --extend black
      vips copy "$in" "$dir/$name.jpg[Q=90]" ;;
    gm) # gm convert has no image stack: two processes, two decodes
      gm convert "$in" -resize 240x240 -background black -gravity center -extent 240x240 \
        -quality 65 "$dir/tmb_$name.jpg"
      gm convert "$in" -quality 90 "$dir/$name.jpg" ;;
    *) echo "convert-set.sh: unknown tool $tool" >&2; exit 2 ;;
  esac
}

if [ "${1:-}" = --one ]; then
  shift
  one "$@"
  exit
fi

[ $# -eq 4 ] || { echo "usage: sh $0 TOOL JOBS LIST OUTDIR" >&2; exit 2; }
tool=$1 jobs=$2 list=$3 dir=$4
mkdir -p "$dir"
if [ "$jobs" -eq 1 ]; then
  while IFS= read -r picture; do
    one "$tool" "$dir" "$picture"
  done < "$list"
else
  xargs -d '\n' -P "$jobs" -n 1 sh "$0" --one "$tool" "$dir" < "$list"
fi
