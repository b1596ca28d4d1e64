// The transforms a HEIF file asks for on its primary image (irot, imir, clap), read from
// its boxes, in the order they apply. libheif 1.15 reports the size before them when a
// file lists them ahead of the image's size (ispe), and after them otherwise, while its
// decoded picture always has them applied.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/ByteSpan.h"

namespace keldora {

struct HeifTransform {
  enum Kind { kRotate, kMirror, kCrop } kind;
  int quarterTurns = 0;            // kRotate: anticlockwise
  double cropWidth = 0, cropHeight = 0;  // kCrop: the clean aperture's size
};

// The primary image's transforms; empty for a file without any, or whose boxes do not
// read (then libheif's own reading decides).
std::vector<HeifTransform> PrimaryTransforms(ByteSpan file);

// Whether a w x h picture becomes dw x dh under `transforms`: each clean aperture rounded
// either way, as libheif rounds its edges.
bool TransformsGive(const std::vector<HeifTransform>& transforms, int64_t w, int64_t h, int64_t dw, int64_t dh);

}  // namespace keldora
