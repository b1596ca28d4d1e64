// Pictures a test decodes from bytes it made: the span the readers take, and what one
// reader makes of them.
#pragma once

#include <cstdint>
#include <string>

#include "base/ByteSpan.h"
#include "pictures/Picture.h"

namespace testsupport {

inline keldora::ByteSpan Span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

using Decoder = void (*)(keldora::ByteSpan, keldora::Picture&, const keldora::PictureLimits&);

// Throws whatever the reader throws.
inline keldora::Picture Decode(const std::string& bytes, Decoder decode,
                               const keldora::PictureLimits& limits = keldora::PictureLimits::Default()) {
  keldora::Picture picture;
  decode(Span(bytes), picture, limits);
  return picture;
}

}  // namespace testsupport
