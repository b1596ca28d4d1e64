#include "pictures/ConvertBuffers.h"

#include "pictures/RawHelper.h"

namespace keldora {

ConvertBuffers::ConvertBuffers() = default;
ConvertBuffers::~ConvertBuffers() = default;

void ConvertBuffers::ReleaseHuge() {
  // A 50-megapixel photograph's stream reservation (3 bytes a pixel) and upright copy stay.
  constexpr size_t kKeepAtMost = size_t{160} << 20;
  for (UnclearedBytes* b : {&fullSizeStream, &upright, &readerPixels})
    if (b->capacity() > kKeepAtMost) UnclearedBytes().swap(*b);
}

}  // namespace keldora
