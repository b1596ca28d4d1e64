#include "pictures/Orientation.h"

#include <cstring>

namespace keldora {

OrientationMap MapOrientation(int orientation, int64_t w, int64_t h) {
  OrientationMap m;
  m.swapsSides = orientation >= 5 && orientation <= 8;
  m.width = m.swapsSides ? h : w;
  m.height = m.swapsSides ? w : h;
  // The upright column x and row y of stored pixel (c, r):
  //   x = x0 + c * xc + r * xr,  y = y0 + c * yc + r * yr.
  int64_t x0 = 0, xc = 1, xr = 0, y0 = 0, yc = 0, yr = 1;
  switch (orientation) {
    case 2: x0 = w - 1, xc = -1; break;                                  // x = w-1-c, y = r
    case 3: x0 = w - 1, xc = -1, y0 = h - 1, yr = -1; break;             // x = w-1-c, y = h-1-r
    case 4: y0 = h - 1, yr = -1; break;                                  // x = c,     y = h-1-r
    case 5: xc = 0, xr = 1, yc = 1, yr = 0; break;                       // x = r,     y = c
    case 6: x0 = h - 1, xc = 0, xr = -1, yc = 1, yr = 0; break;          // x = h-1-r, y = c
    case 7: x0 = h - 1, xc = 0, xr = -1, y0 = w - 1, yc = -1, yr = 0; break;  // x = h-1-r, y = w-1-c
    case 8: xc = 0, xr = 1, y0 = w - 1, yc = -1, yr = 0; break;          // x = r,     y = w-1-c
    default: break;
  }
  m.first = y0 * m.width + x0;
  m.alongRow = yc * m.width + xc;
  m.downRows = yr * m.width + xr;
  return m;
}

void ApplyOrientation(Picture& picture, int orientation, const ConversionContext& limits) {
  if (orientation < 2 || orientation > 8 || picture.pixels.empty()) return;
  const OrientationMap map = MapOrientation(orientation, picture.width, picture.height);
  Picture turned;
  AllocatePicture(turned, map.width, map.height, limits);
  uint16_t* out = turned.pixels.data();
  for (int32_t r = 0; r < picture.height; ++r) {
    const uint16_t* in = picture.Row(r);
    int64_t at = map.At(0, r);
    for (int32_t c = 0; c < picture.width; ++c, at += map.alongRow) std::memcpy(out + at * 4, in + c * 4, 8);
  }
  picture = std::move(turned);
}

}  // namespace keldora
