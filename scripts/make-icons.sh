#!/usr/bin/env bash
# Renders the application icon's PNG sizes from packaging/keldora-gallery-maker.svg.
# Only needed after the SVG changes; the PNGs are kept in the repository.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../packaging"
mkdir -p icons
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" keldora-gallery-maker.svg -o "icons/keldora-gallery-maker-$size.png"
done
