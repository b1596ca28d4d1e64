#include "pictures/Orientation.h"

#include <cstring>
#include <new>

namespace keldora {

namespace {

// Writes the upright picture of `in` (w x h stored, `px` bytes a pixel) into `out`.
// For each upright pixel (x, y) the stored column c and row r it comes from:
//   2: c = w-1-x, r = y        3: c = w-1-x, r = h-1-y    4: c = x, r = h-1-y
//   5: c = y,     r = x        6: c = y,     r = h-1-x    7: c = w-1-y, r = h-1-x
//   8: c = w-1-y, r = x
void Reorient(const uint8_t* in, uint8_t* out, size_t w, size_t h, size_t px, int o) {
  const bool swap = o >= 5;
  const size_t ow = swap ? h : w, oh = swap ? w : h;
  for (size_t y = 0; y < oh; ++y) {
    uint8_t* dst = out + y * ow * px;
    for (size_t x = 0; x < ow; ++x) {
      size_t c = 0, r = 0;
      switch (o) {
        case 2: c = w - 1 - x; r = y; break;
        case 3: c = w - 1 - x; r = h - 1 - y; break;
        case 4: c = x; r = h - 1 - y; break;
        case 5: c = y; r = x; break;
        case 6: c = y; r = h - 1 - x; break;
        case 7: c = w - 1 - y; r = h - 1 - x; break;
        case 8: c = w - 1 - y; r = x; break;
      }
      std::memcpy(dst + x * px, in + (r * w + c) * px, px);
    }
  }
}

}  // namespace

void ApplyOrientation(Picture& picture, int orientation, const PictureLimits& limits) {
  if (orientation < 2 || orientation > 8 || picture.pixels.empty()) return;
  const bool swap = orientation >= 5;
  Picture turned;
  AllocatePicture(turned, swap ? picture.height : picture.width, swap ? picture.width : picture.height, limits);
  Reorient(reinterpret_cast<const uint8_t*>(picture.pixels.data()), reinterpret_cast<uint8_t*>(turned.pixels.data()),
           static_cast<size_t>(picture.width), static_cast<size_t>(picture.height), 8, orientation);
  picture = std::move(turned);
}

}  // namespace keldora
