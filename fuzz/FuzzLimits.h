// Limits every fuzz target decodes under: a crafted header may claim any size, but a
// decoded picture beyond this is refused before its buffer exists.
#pragma once

#include <cstdlib>

#include "pictures/Picture.h"

namespace keldora::fuzz {

inline constexpr uint64_t kPictureBytes = 256ull << 20;

inline ConversionContext Limits() { return ConversionContext{kPictureBytes}; }

// A decode that claims success must hand over a whole picture.
inline void CheckDecoded(const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4)
    std::abort();
}

}  // namespace keldora::fuzz
