#!/usr/bin/env bash
# Draws the sample gallery's pictures with ImageMagick and writes its export file.
# Only needed to change them: the pictures and examples/export.txt are kept in the
# repository. Run from anywhere; writes into examples/.
#
# A dozen small pictures in several formats, each showing something a gallery must
# handle: a JPEG stored on its side with an Exif orientation, a PNG with transparency,
# TIFF, GIF, BMP, PGM, TARGA, PCX and XPM, two pictures of the same name in different
# folders, a very wide and a very small picture, and a JPEG cut short in its header.
set -euo pipefail
cd "$(dirname "$0")"
# The packaged convert, not a wrapper earlier on PATH.
IM=/usr/bin/convert
[ -x "$IM" ] || IM=$(command -v convert) || { echo "needs ImageMagick's convert" >&2; exit 1; }
# No dates or comments in the files, so drawing them again gives the same bytes.
im() { "$IM" "$@"; }
plain='-strip -define png:exclude-chunks=date,time'

rm -rf pictures
mkdir -p pictures/2025
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Harbour at dawn, 320 x 240 upright. Stored turned a quarter to the left (240 x 320) with
# Exif orientation 6, "turn right to show", which a viewer must apply.
im -size 320x140 gradient:'#f6c27a-#fdf1d8' \( -size 320x100 gradient:'#1d4e7a-#0b2238' \) -append \
  -fill '#fff3b0' -draw 'circle 230,112 230,92' \
  -fill '#6b3b1f' -draw 'polygon 60,170 150,170 135,190 75,190' \
  -fill '#f2f2f2' -draw 'polygon 100,168 100,110 140,164' \
  -fill '#2c2c2c' -draw 'rectangle 0,134 40,140 rectangle 280,128 320,140' \
  -rotate -90 $plain -quality 85 -sampling-factor 2x2 "$tmp/harbour.jpg"
# APP1 "Exif": big-endian TIFF header, one IFD entry: Orientation (0x0112), SHORT, 1, value 6.
{
  printf '\xFF\xD8'
  printf '\xFF\xE1\x00\x22Exif\x00\x00MM\x00\x2A\x00\x00\x00\x08'
  printf '\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00'
  tail -c +3 "$tmp/harbour.jpg"
} > pictures/harbour.jpg

# The same harbour by night: another picture of the same name, in another folder.
im -size 200x150 gradient:'#05070f-#18233d' \
  -fill '#ffd86b' -draw 'circle 30,118 30,115 circle 62,120 62,117 circle 150,116 150,113 circle 180,119 180,116' \
  -fill '#e8e8ff' -draw 'circle 160,30 160,22' \
  -fill '#0a0f1a' -draw 'rectangle 0,122 200,150' \
  $plain -colors 32 PNG8:pictures/2025/harbour.png

# A lighthouse on a transparent background, with a half-transparent beam.
im -size 160x240 xc:none \
  -fill '#ffe46680' -draw 'polygon 80,40 0,10 0,70' \
  -fill '#d8262b' -draw 'polygon 62,60 98,60 110,230 50,230' \
  -fill '#f5f5f5' -draw 'polygon 59,100 101,100 104,140 56,140 polygon 54,180 106,180 108,210 52,210' \
  -fill '#333333' -draw 'rectangle 64,36 96,60' -fill '#ffe466' -draw 'rectangle 70,40 90,56' \
  $plain PNG32:pictures/lighthouse.png

# A meadow by a river: TIFF, deflate-compressed.
im -size 240x90 gradient:'#9fd3f5-#dff2ff' \( -size 240x70 gradient:'#4f9a3a-#2f6d22' \) -append \
  -fill '#3a7dc2' -draw 'polygon 0,150 240,120 240,132 0,160' \
  -fill '#f5e663' -draw 'circle 40,110 40,107 circle 90,128 90,125 circle 170,104 170,101 circle 210,140 210,137' \
  -fill '#ffffff' -draw 'circle 120,112 120,109 circle 60,140 60,137' \
  $plain -compress zip pictures/meadow.tif

# A blue and white mosaic: GIF, sixteen colours.
im -size 2x2 xc:'#f4f4f4' -fill '#1f4fa0' -draw 'point 0,0 point 1,1' -scale 20x20 -write mpr:check +delete \
  -size 160x160 tile:mpr:check \
  -fill '#e0b020' -draw 'circle 80,80 80,50' -fill '#1f4fa0' -draw 'circle 80,80 80,66' \
  $plain -colors 16 pictures/mosaïque.gif

# Tiles: BMP with a colour table, run-length coded.
im -size 32x32 xc:'#f7f3e8' -fill '#2456a6' -draw 'polygon 16,2 30,16 16,30 2,16' \
  -fill '#f2c12e' -draw 'circle 16,16 16,10' -fill '#2456a6' -draw 'point 0,0 point 31,31 point 0,31 point 31,0' \
  -write mpr:tile +delete -size 128x96 tile:mpr:tile \
  $plain -type palette -compress RLE BMP3:pictures/tiles.bmp

# Mountains in fog: greyscale Netpbm (PGM).
im -size 80x60 gradient:'#e8e8e8-#9a9a9a' \
  -fill '#5a5a5a' -draw 'polygon 0,60 0,40 18,22 34,38 50,16 80,44 80,60' \
  -fill '#7d7d7d' -draw 'polygon 0,60 0,50 30,36 56,48 80,40 80,60' \
  $plain -depth 8 pictures/mountains.pgm

# A moon over a dark hill: TARGA, run-length coded, rows stored from the bottom up.
# (ImageMagick writes its rows in memory order and marks them by -orient: flipped and
# marked bottom-left, the file is stored bottom-up as most TARGA files are.)
im -size 160x120 xc:'#0d1633' -fill '#f4efd0' -draw 'circle 110,42 110,20' \
  -fill '#0d1633' -draw 'circle 122,36 122,30' -fill '#1d3a2a' -draw 'polygon 0,120 0,96 64,86 160,102 160,120' \
  -flip -orient BottomLeft $plain -type TrueColor -compress RLE pictures/moon.tga

# Flag stripes: PCX.
im -size 120x30 xc:'#c8102e' -size 120x30 xc:'#f1bf00' -size 120x30 xc:'#007a3d' -append \
  $plain pictures/stripes.pcx

# A cat, 24 x 24 pixels: XPM, blown up in its thumbnail.
im -size 24x24 xc:'#ffffff' -fill '#3b3b3b' \
  -draw 'polygon 4,6 8,2 10,8 14,8 16,2 20,6 20,18 4,18' -draw 'rectangle 6,18 18,22' \
  -fill '#9be15d' -draw 'point 9,11 point 15,11' -fill '#f49ac2' -draw 'point 12,14' \
  $plain pictures/cat.xpm

# A panorama four times as wide as it is high: wide black bars in its thumbnail.
im -size 480x120 gradient:'#8ec5ff-#ffffff' \
  -fill '#6d7f8c' -draw 'polygon 0,120 0,70 60,40 120,75 200,30 290,80 360,45 430,72 480,55 480,120' \
  -fill '#3d5a3a' -draw 'polygon 0,120 0,95 120,88 260,100 400,86 480,96 480,120' \
  $plain -quality 80 pictures/panorama.jpg

# Damaged: the first 64 bytes of a JPEG, as an interrupted copy leaves it. No frame
# header survives, so no reader can make a picture of it.
head -c 64 pictures/panorama.jpg > pictures/damaged.jpg

# The export: paths relative to its own folder, found there from wherever the program
# runs (a window started from the menu runs in the home folder); captions and keywords
# beyond ASCII.
cat > export.txt <<'EXPORT'
"pictures/harbour.jpg","Ålesund harbour at dawn: stored on its side, turned upright by its Exif orientation","Küste","Norge","Sea"
"pictures/2025/harbour.png","Ålesund harbour by night (the same name, in another folder)","Küste","Norge","Nacht"
"pictures/lighthouse.png","Phare de l’Île Vierge, on a transparent background","Küste","Phare"
"pictures/meadow.tif","Луг у реки летом","Лето"
"pictures/mosaïque.gif","Ψηφιδωτό από τη Θεσσαλονίκη","Ελλάδα","Muster"
"pictures/tiles.bmp","Azulejos de Sevilla, «tal cual»","España","Muster"
"pictures/mountains.pgm","Berge im Nebel, in Graustufen","Berge"
"pictures/moon.tga","満月の夜","日本","Nacht"
"pictures/stripes.pcx","Streifen: rot, gelb & grün","Muster"
"pictures/cat.xpm","Kočka, 24 × 24 pixels","Katze"
"pictures/panorama.jpg","Panorama, four to one"
"pictures/damaged.jpg","Cut short in its header: reported and skipped, the gallery is still built","Kaputt"
EXPORT

ls -l pictures pictures/2025 export.txt
