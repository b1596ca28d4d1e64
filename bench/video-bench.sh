#!/usr/bin/env bash
# Videos: our conversion of one clip (poster, thumbnail and the clip's copy) against
# `ffmpeg -threads 1 -ss T -i CLIP -frames:v 1` writing PPM through `cjpeg -quality 90`,
# plus `cp CLIP`, with T the time our reader takes its poster from (a second in, half way
# into a shorter clip), in interleaved rounds on one core.
#   bench/video-bench.sh [--rounds N] [--no-build] [--build-dir DIR]
# The clips are made by ffmpeg from its test source, a few seconds each: 4K HEVC 10-bit
# (HLG, as phones record HDR), 1080p H.264, 1440 x 1080 HEVC of 3 s shown turned a quarter
# (a Live Photo's), 1080p MJPEG in AVI and 1080p MPEG-2 in MTS. Prints medians of wall
# time, the ratio (target <= 1.0), and our peak resident memory (/usr/bin/time -v) against
# the frame at 8 bytes a pixel plus 64 MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/rounds.sh"
for tool in ffmpeg ffprobe cjpeg bc /usr/bin/time; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/install-deps.sh --bench)" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/keldora-vb.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
make_clip() {  # NAME SIZE SECONDS FFMPEG-OUTPUT-ARGS...
  local name=$1 size=$2 seconds=$3
  shift 3
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=30" -t "$seconds" "$@" "$work/$name" </dev/null
}
make_clip hevc10-4k.mp4 3840x2160 3 -c:v libx265 -preset ultrafast -x265-params log-level=error \
  -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -tag:v hvc1
make_clip h264-1080p.mp4 1920x1080 4 -c:v libx264 -preset medium -pix_fmt yuv420p
make_clip live-flat.mov 1440x1080 3 -c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1
# A quarter turn in the display matrix: ffmpeg 7's option, or the rotate tag of ffmpeg 5.1.
if ! ffmpeg -v error -y -display_rotation -90 -i "$work/live-flat.mov" -c copy "$work/live-1440.mov" </dev/null 2>/dev/null; then
  ffmpeg -v error -y -i "$work/live-flat.mov" -c copy -metadata:s:v:0 rotate=270 "$work/live-1440.mov" </dev/null
fi
rm "$work/live-flat.mov"
make_clip mjpeg-1080p.avi 1920x1080 3 -c:v mjpeg -q:v 3 -pix_fmt yuvj422p
make_clip mpeg2-1080p.mts 1920x1080 3 -c:v mpeg2video -b:v 15M -f mpegts
clips=(hevc10-4k.mp4 h264-1080p.mp4 live-1440.mov mjpeg-1080p.avi mpeg2-1080p.mts)

# The poster's time as our reader takes it: a second in, or half way into a shorter clip.
poster_time() {
  local d
  d=$(ffprobe -v error -select_streams v:0 -show_entries format=duration -of csv=p=0 "$1")
  echo "if ($d / 2 < 1) $d / 2 else 1" | bc -l
}
for c in "${clips[@]}"; do printf '"%s","",""\n' "$work/$c" >"$work/$c.txt"; done

declare -A t
for ((r = 0; r < rounds; ++r)); do
  for c in "${clips[@]}"; do
    rm -rf "$work/out"
    t[ours_$c]+="$(time_of taskset -c 0 "$ours" "$work/$c.txt" "$work/out" --jobs 1 --full) "
    ts=$(poster_time "$work/$c")
    t[ref_$c]+="$(time_of taskset -c 0 sh -c "ffmpeg -v error -threads 1 -ss $ts -i '$work/$c' -frames:v 1 -f image2pipe -c:v ppm - | cjpeg -quality 90 >'$work/x.jpg' && cp '$work/$c' '$work/copy'") "
  done
done
echo "Videos, one core, medians of $rounds interleaved rounds (wall s); peak RSS of ours against 8 B/pixel + 64 MiB"
for c in "${clips[@]}"; do
  o=$(echo "${t[ours_$c]}" | median) f=$(echo "${t[ref_$c]}" | median)
  rm -rf "$work/out"
  peak=$(/usr/bin/time -v "$ours" "$work/$c.txt" "$work/out" --jobs 1 --full 2>&1 >/dev/null |
         awk -F': ' '/Maximum resident set size/ {print $2}')
  w=$(ffprobe -v error -select_streams v:0 -show_entries stream=width -of default=nw=1:nk=1 "$work/$c" | head -n 1)
  h=$(ffprobe -v error -select_streams v:0 -show_entries stream=height -of default=nw=1:nk=1 "$work/$c" | head -n 1)
  wh=${w}x$h
  bound=$(( w * h * 8 / 1024 + 65536 ))
  printf '%-16s %-9s ours %6.3f   ffmpeg -ss + cjpeg + cp %6.3f   ours / theirs %5.2f   peak %4d MiB of %4d MiB\n' \
    "$c" "$wh" "$o" "$f" "$(echo "$o / $f" | bc -l)" $((peak / 1024)) $((bound / 1024))
done
