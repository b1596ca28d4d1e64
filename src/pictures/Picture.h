// The in-memory picture every reader fills: 16-bit RGBA, rows from the top.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldora {

// Every failure to read, scale or write one picture. The converter turns it into
// a status line; its message is for tests and debugging only.
struct PictureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How large a decoded picture may get before a load is refused as if damaged.
class MemoryTicket;

struct PictureLimits {
  uint64_t maxBytes;                 // of the 8-bytes-per-pixel buffer
  static PictureLimits Default();    // half of physical memory
  // When pictures are converted side by side: what this conversion holds of the
  // memory they share. Large buffers are charged to it before they are allocated.
  MemoryTicket* ticket = nullptr;
};

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint16_t> pixels;  // width * height * 4: red, green, blue, alpha
  std::vector<uint8_t> iccProfile;  // the file's colour profile, when the JPEG outputs carry it

  uint16_t* Row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4; }
  const uint16_t* Row(int32_t y) const {
    return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
  }
};

// Sizes the picture to w x h, every pixel (0, 0, 0, 0). Throws PictureError for a
// negative size or one whose buffer would exceed the limit, before allocating;
// a failed allocation is reported the same way.
void AllocatePicture(Picture& picture, int64_t w, int64_t h, const PictureLimits& limits);

// 8-bit sample widened so its high byte is the sample (v * 257).
inline uint16_t Widen8(uint32_t v) { return static_cast<uint16_t>(v * 257u); }

}  // namespace keldora
