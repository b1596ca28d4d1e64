#!/usr/bin/env bash
# Seeds for the fuzz targets: the shared picture corpora (when they sit beside the checkout)
# sorted by the readers' extensions, plus small pictures ImageMagick and the formats' own
# encoders write in each format's variants.
# Usage: fuzz/make-seeds.sh OUT_DIR [BUILD_DIR]
#   BUILD_DIR  a configured build (default: build-sanitize beside fuzz/), whose
#              fuzz-readers.txt names each reader of the format table and its extensions
set -euo pipefail
out=${1:?usage: make-seeds.sh OUT_DIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
build=${2:-$here/../build-sanitize}
readers=$build/fuzz-readers.txt
[ -f "$readers" ] || { echo "make-seeds: $readers is missing: configure $build first" >&2; exit 1; }
shared=$(cd "$here/../.." && pwd)/shared
mkdir -p "$out"

# Every file of the picture corpus, and those under 200 KiB of the corpus of newer formats
# (its camera and phone files run to megabytes), go to the reader their extension names.
# Recognition by content sees those of at most 64 KiB.
[ -d "$shared/corpus" ] || echo "make-seeds: no picture corpus at $shared/corpus; only generated seeds" >&2
while read -r target exts; do
  mkdir -p "$out/$target" "$out/content"
  for ext in $exts; do
    while IFS= read -r -d '' f; do
      name=$(echo "$f" | md5sum | cut -c1-16)
      cp "$f" "$out/$target/$name.$ext"
      if [ "$(stat -c %s "$f")" -le 65536 ]; then cp "$f" "$out/content/$name.$ext"; fi
    done < <(if [ -d "$shared/corpus" ]; then find "$shared/corpus" -type f -iname "*.$ext" -print0; fi
             if [ -d "$shared/corpus-modern" ]; then
               find "$shared/corpus-modern" -type f -iname "*.$ext" -size -200k -print0
             fi)
  done
done <"$readers"
# The conversion target takes JPEG files.
mkdir -p "$out/convert"
find "$out/jpeg" -type f -exec cp {} "$out/convert/" \;

im=/usr/bin/convert
if [ -x "$im" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  "$im" -size 19x13 gradient:red-blue -fill green -draw "point 3,4" "$work/base.png"
  "$im" "$work/base.png" -alpha set -channel A -fx "i/w" "$work/alpha.png"
  make() {  # target, output file name, then ImageMagick options
    local target=$1 file=$2
    shift 2
    mkdir -p "$out/$target" "$out/content"
    if "$im" "$@" "$out/$target/im-$file" 2>/dev/null; then
      cp "$out/$target/im-$file" "$out/content/im-$file"
    fi
  }
  b=$work/base.png a=$work/alpha.png
  make bmp 24.bmp "$b"; make bmp 8.bmp "$b" -colors 16 -type Palette
  make bmp rle8.bmp "$b" -colors 16 -type Palette -compress RLE
  make bmp 32.bmp "$a" -define bmp:format=bmp4; make bmp v3.bmp "$b" -define bmp:format=bmp3
  make bmp 1.bmp "$b" -monochrome
  make png rgb.png "$b"; make png rgba16.png "$a" -depth 16; make png pal.png "$b" -colors 8 PNG8:
  make png grey.png "$b" -colorspace Gray; make png interlaced.png "$a" -interlace PNG
  make tiff lzw.tif "$b" -compress LZW; make tiff zip.tif "$a" -compress Zip
  make tiff packbits.tif "$b" -compress RLE; make tiff jpeg.tif "$b" -compress JPEG
  make tiff 16.tif "$b" -depth 16; make tiff pal.tif "$b" -colors 8 -type Palette
  make tiff cmyk.tif "$b" -colorspace CMYK; make tiff planar.tif "$b" -interlace Plane
  make pnm p1.pbm "$b" -monochrome -compress none; make pnm p4.pbm "$b" -monochrome
  make pnm p2.pgm "$b" -colorspace Gray -compress none; make pnm p5.pgm "$b" -colorspace Gray -depth 16
  make pnm p3.ppm "$b" -compress none; make pnm p6.ppm "$b"
  make jpeg base.jpg "$b"; make jpeg prog.jpg "$b" -interlace JPEG
  make jpeg grey.jpg "$b" -colorspace Gray; make jpeg cmyk.jpg "$b" -colorspace CMYK
  make jpeg 444.jpg "$b" -sampling-factor 1x1; make jpeg orient.jpg "$b" -orient RightTop
  make gif plain.gif "$b"; make gif interlaced.gif "$b" -interlace GIF
  make gif frames.gif -delay 10 "$b" "$a" -loop 0; make gif transparent.gif "$a"
  make pcx 24.pcx "$b"; make pcx 8.pcx "$b" -colors 16 -type Palette; make pcx 1.pcx "$b" -monochrome
  make psd rgb.psd "$b"; make psd alpha.psd "$a"; make psd rle.psd "$b" -compress RLE
  make psd grey.psd "$b" -colorspace Gray; make psd cmyk.psd "$b" -colorspace CMYK
  make tga 24.tga "$b"; make tga rle.tga "$a" -compress RLE; make tga pal.tga "$b" -colors 8 -type Palette
  make tga grey.tga "$b" -colorspace Gray
  make xpm plain.xpm "$b" -colors 8; make xpm alpha.xpm "$a" -colors 8
  make xwd 24.xwd "$b"; make xwd 8.xwd "$b" -colors 8 -type Palette; make xwd 1.xwd "$b" -monochrome
  # The conversion target takes the same JPEG kinds, at sizes that need real scaling.
  mkdir -p "$out/convert"
  cp "$out"/jpeg/im-* "$out/convert/"
  for size in 600x400 333x1000; do
    make convert "$size.jpg" "$b" -resize "$size!"; make convert "$size-prog.jpg" "$b" -resize "$size!" -interlace JPEG
    make convert "$size-orient.jpg" "$b" -resize "$size!" -orient LeftBottom
  done
  # Colour profiles (icc-profiles-free), carried or left behind by each reader that finds them.
  rgb=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc grey=/usr/share/color/icc/Gray.icc
  if [ -f "$rgb" ] && [ -f "$grey" ]; then
    make convert icc.jpg "$b" -profile "$rgb"; make convert icc-orient.jpg "$b" -profile "$rgb" -orient RightTop
    make convert icc-grey.jpg "$b" -colorspace Gray -profile "$grey"
    make jpeg icc.jpg "$b" -profile "$rgb"; make png icc.png "$b" -profile "$rgb"
    make tiff icc16.tif "$b" -depth 16 -profile "$rgb"; make psd icc.psd "$b" -profile "$rgb"
  fi
  # HEIF and AVIF from their own encoders: 8 and 10 bits, alpha, lossless, a grid, turned and mirrored.
  mkdir -p "$out/heif"
  heif() {  # output file name, then the encoder's command line without its output
    local file=$1
    shift
    if "$@" "$out/heif/enc-$file" >/dev/null 2>&1; then cp "$out/heif/enc-$file" "$out/content/enc-$file"; fi
  }
  "$im" "$b" -depth 8 "$work/b8.png"; "$im" "$a" -depth 8 "$work/a8.png"; "$im" "$b" -depth 16 "$work/b16.png"
  if command -v heif-enc >/dev/null; then
    heif 8.heic heif-enc -q 50 "$work/b8.png" -o; heif alpha.heic heif-enc -q 50 "$work/a8.png" -o
    heif 10.heic heif-enc -q 50 -b 10 "$work/b16.png" -o; heif lossless.heic heif-enc -L "$work/b8.png" -o
  fi
  if command -v avifenc >/dev/null; then
    heif 8.avif avifenc -s 10 "$work/b8.png"; heif alpha.avif avifenc -s 10 "$work/a8.png"
    heif 10.avif avifenc -s 10 -d 10 "$work/b16.png"; heif turned.avif avifenc -s 10 --irot 1 --imir 0 "$work/b8.png"
    heif p3.avif avifenc -s 10 --cicp 12/13/6 "$work/b8.png"; heif pq.avif avifenc -s 10 -d 10 --cicp 9/16/9 "$work/b16.png"
    heif hlg.avif avifenc -s 10 -d 10 --cicp 9/18/9 "$work/b16.png"
    "$im" "$b" -depth 8 -resize 128x128! "$work/b128.png"
    heif grid.avif avifenc -s 10 -g 2x2 "$work/b128.png"
  fi
  # WebP from libwebp's own tools: lossy, lossless, alpha, an animation, and the
  # EXIF and ICCP chunks.
  if command -v cwebp >/dev/null && command -v img2webp >/dev/null && command -v webpmux >/dev/null; then
    mkdir -p "$out/webp"
    "$im" "$b" "$work/base.ppm"; "$im" "$a" "$work/alpha.pam"
    w=$out/webp/tool
    cwebp -quiet "$work/base.ppm" -o "$w-lossy.webp"; cwebp -quiet -lossless "$work/alpha.pam" -o "$w-lossless.webp"
    cwebp -quiet -q 50 "$work/alpha.pam" -o "$w-lossy-alpha.webp"
    img2webp -loop 0 "$work/alpha.pam" -lossy "$work/base.ppm" -o "$w-anim.webp" >/dev/null 2>&1
    printf 'MM\0\052\0\0\0\010\0\001\001\022\0\003\0\0\0\001\0\006\0\0\0\0\0\0' >"$work/exif"
    webpmux -set exif "$work/exif" "$w-lossy.webp" -o "$w-exif.webp" >/dev/null 2>&1
    [ -f "$rgb" ] && webpmux -set icc "$rgb" "$w-lossless.webp" -o "$w-icc.webp" >/dev/null 2>&1
    cp "$out"/webp/tool-* "$out/content/"
  fi
  # JPEG XL from cjxl: lossless, lossy, alpha, 16 bits, and a JPEG recompressed losslessly.
  if command -v cjxl >/dev/null; then
    mkdir -p "$out/jxl"
    j=$out/jxl/tool
    "$im" "$b" -depth 16 "$work/base16.ppm"
    cjxl "$work/base.ppm" "$j-lossless.jxl" -d 0 --quiet 2>/dev/null; cjxl "$work/base.ppm" "$j-lossy.jxl" -d 2 --quiet 2>/dev/null
    cjxl "$work/alpha.pam" "$j-alpha.jxl" -d 1 --quiet 2>/dev/null; cjxl "$work/base16.ppm" "$j-16.jxl" -d 0 --quiet 2>/dev/null
    cjxl "$out/jpeg/im-base.jpg" "$j-jpeg.jxl" --quiet 2>/dev/null
    cp "$out"/jxl/tool-* "$out/content/"
  fi
else
  echo "make-seeds: ImageMagick is not installed; no generated seeds" >&2
fi

# Video clips of a few frames from ffmpeg, one for each container and codec the reader
# meets, a turned one and colour-tagged ones; each a few KB.
if command -v ffmpeg >/dev/null; then
  mkdir -p "$out/video"
  clip() {  # output file name, then ffmpeg's options after the source
    local file=$1
    shift
    ffmpeg -v error -y -f lavfi -i testsrc2=size=32x32:rate=10 -t 0.3 "$@" "$out/video/ff-$file" </dev/null 2>/dev/null || true
  }
  clip h264.mp4 -c:v libx264 -pix_fmt yuv420p; clip h264-444.mkv -c:v libx264 -pix_fmt yuv444p10le
  clip hevc.mp4 -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p -tag:v hvc1
  clip vp9.webm -c:v libvpx-vp9 -deadline realtime -b:v 50k; clip av1.mkv -c:v libaom-av1 -cpu-used 8 -b:v 50k
  clip mpeg4.avi -c:v mpeg4 -q:v 10; clip mjpeg.avi -c:v mjpeg -pix_fmt yuvj420p -q:v 20
  clip mpeg2.mpg -c:v mpeg2video -q:v 10 -f mpeg; clip mpeg2.ts -c:v mpeg2video -q:v 10 -f mpegts
  clip wmv2.wmv -c:v wmv2 -q:v 10; clip vp8.webm -c:v libvpx -b:v 50k
  clip p3.mov -vf setparams=color_primaries=smpte432:color_trc=bt709:colorspace=bt709 -c:v libx264
  clip pq.mkv -vf setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc -c:v libx265 \
    -x265-params log-level=none -pix_fmt yuv420p10le
  ffmpeg -v error -y -f lavfi -i testsrc2=size=128x96:rate=10 -t 0.2 -c:v h263 -q:v 31 "$out/video/ff-h263.3gp" </dev/null 2>/dev/null || true
  [ -f "$out/video/ff-h264.mp4" ] && ffmpeg -v error -y -i "$out/video/ff-h264.mp4" -c copy -metadata:s:v:0 rotate=90 \
    "$out/video/ff-turned.mp4" </dev/null 2>/dev/null || true
fi

# Committed seeds: small inputs kept from earlier runs (exports for the text targets).
for d in "$here"/corpus/*/; do
  [ -d "$d" ] || continue
  t=$(basename "$d")
  mkdir -p "$out/$t"
  cp "$d"/* "$out/$t/" 2>/dev/null || true
done
