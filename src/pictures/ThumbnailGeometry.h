// Where a W x H picture lands in the 240 x 240 thumbnail.
#pragma once

#include <cstdint>
#include <optional>

namespace keldora {

inline constexpr int kThumbnailSide = 240;

struct ThumbnailRect {
  int x, y, w, h;
};

// Landscape (W > H) fills the width and portrait or square the height; the other
// side is H / W * 240 (or W / H * 240) in 80-bit extended precision, rounded to
// the nearest integer with ties to even, and centred with the odd row or column
// going to the lower or right bar. Empty (0 x 0) has no placement.
std::optional<ThumbnailRect> PlaceInThumbnail(int32_t W, int32_t H);

}  // namespace keldora
