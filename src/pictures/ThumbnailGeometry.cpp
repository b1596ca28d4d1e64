#include "pictures/ThumbnailGeometry.h"

#include <cmath>

namespace keldora {

namespace {

// The quotient is rounded to extended precision first, then the product; the
// outcome of near-ties (1920 x 964, 864 x 441, 160 x 21) depends on exactly that.
int ScaledSide(int32_t shorter, int32_t longer) {
  const long double quotient = static_cast<long double>(shorter) / static_cast<long double>(longer);
  const long double side = quotient * 240.0L;
  return static_cast<int>(std::llrint(side));
}

}  // namespace

std::optional<ThumbnailRect> PlaceInThumbnail(int32_t W, int32_t H) {
  constexpr int kCentre = kThumbnailSide / 2;
  if (W > H) {
    const int h = ScaledSide(H, W);
    return ThumbnailRect{0, kCentre - h / 2, kThumbnailSide, h};
  }
  if (H == 0) return std::nullopt;  // 0 / 0 has no value
  const int w = ScaledSide(W, H);
  return ThumbnailRect{kCentre - w / 2, 0, w, kThumbnailSide};
}

}  // namespace keldora
