// Read-only bytes of a file held in memory.
#pragma once

#include <cstdint>
#include <span>

namespace keldora {

using ByteSpan = std::span<const uint8_t>;

}  // namespace keldora
