// The in-memory picture every reader fills: 16-bit RGBA, rows from the top.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/DataError.h"
#include "base/DefaultInitConstruct.h"

namespace keldora {

// Every failure to read, scale or encode one picture. The converter turns it into
// a status line; its message is the reason given beside it, so it carries the
// offending value.
using PictureError = DataError;

class MemoryTicket;
struct ConvertBuffers;

// What one conversion works within: how large a decoded picture may get before it is
// refused as if damaged, the build's memory it is charged to, its worker's buffers and the
// cores it may keep busy.
struct ConversionContext {
  uint64_t maxBytes;                  // of the 8-bytes-per-pixel buffer
  static ConversionContext Default();  // half of physical memory
  // When pictures are converted side by side: what this conversion holds of the
  // memory they share. Large buffers are charged to it before they are allocated.
  MemoryTicket* ticket = nullptr;
  // A worker's buffers, reused from one conversion to the next; none: made for each.
  ConvertBuffers* buffers = nullptr;
  // Cores this conversion may keep busy: a decoder's own threads stay within it, so that
  // N conversions at once keep at most N cores busy.
  unsigned cores = 1;
};

// Zeroed memory that costs nothing until it is written: large blocks are fresh anonymous
// pages from the kernel, committed one page at a time as rows arrive, so a header that
// claims a huge picture and then delivers no data costs neither time nor memory.
void* AllocateZeroed(size_t bytes);  // throws std::bad_alloc
void FreeZeroed(void* p, size_t bytes) noexcept;

// For vectors of samples: elements made without a value are left as allocated, which is
// zero. (So a vector that shrinks and then grows again in place keeps the old values;
// picture buffers are sized once.)
template <class T>
struct ZeroedAllocator : DefaultInitConstruct {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateZeroed(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreeZeroed(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

using PixelVector = std::vector<uint16_t, ZeroedAllocator<uint16_t>>;

inline bool operator==(const PixelVector& a, const std::vector<uint16_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  PixelVector pixels;  // width * height * 4: red, green, blue, alpha
  std::vector<uint8_t> iccProfile;  // the file's colour profile, when the JPEG outputs carry it
  // What was wrong with a file that still decoded, as the outputs show it
  // ("premature end of JPEG data; the rest is grey"); empty for a sound file.
  std::string damage;

  uint16_t* Row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4; }
  const uint16_t* Row(int32_t y) const {
    return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
  }
};

// Sizes the picture to w x h, every pixel (0, 0, 0, 0). Throws PictureError for a
// negative size or one whose buffer would exceed the limit, before allocating;
// a failed allocation is reported the same way. The buffer is committed only as it
// is written (see AllocateZeroed).
void AllocatePicture(Picture& picture, int64_t w, int64_t h, const ConversionContext& limits);

// 8-bit sample widened so its high byte is the sample (v * 257).
inline uint16_t Widen8(uint32_t v) { return static_cast<uint16_t>(v * 257u); }

}  // namespace keldora
