// What a converting worker keeps from one picture to the next: the buffers that
// outgrow what the allocator keeps by itself, grown when a picture needs more and
// never shrunk, so later pictures write into pages the kernel has already mapped.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "base/DefaultInitConstruct.h"

namespace keldora {

// Bytes that are always written before they are read: elements made without a value are
// left as they are, so growing costs no clearing and reused memory is not cleared again.
template <class T>
struct UnclearedAllocator : std::allocator<T>, DefaultInitConstruct {
  template <class U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <class U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
};

using UnclearedBytes = std::vector<uint8_t, UnclearedAllocator<uint8_t>>;

class RawDecoderProcess;

struct ConvertBuffers {
  ConvertBuffers();
  ~ConvertBuffers();
  ConvertBuffers(const ConvertBuffers&) = delete;
  ConvertBuffers& operator=(const ConvertBuffers&) = delete;

  UnclearedBytes fullSizeStream;  // the full-size copy's JPEG stream
  UnclearedBytes upright;         // a turned picture held whole, 3 bytes a pixel
  UnclearedBytes readerPixels;    // a reader's own buffer for the pixels it decodes whole
  // The worker's camera RAW decoder process, started for its first RAW picture.
  std::unique_ptr<RawDecoderProcess> rawDecoder;

  // After each picture: a buffer grown past what photographs need is given back, so the
  // memory a rare huge picture took is not kept uncharged by the budget for the rest of
  // the build.
  void ReleaseHuge();
};

}  // namespace keldora
