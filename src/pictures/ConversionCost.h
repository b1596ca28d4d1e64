// A cheap guess at how long a picture takes to convert, so that the longest can start
// first: its pixels, from a header that a few small reads find (JPEG, PNG), weighted by
// how that format decodes (for JPEG with the bytes to decode, which weigh as much); for
// any other file, its size.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldora {

// Relative units, about a third of a nanosecond on this kind of machine. Zero for a file
// that cannot be opened or is not a regular file (its conversion fails at once).
uint64_t ExpectedConversionCost(std::string_view path);

}  // namespace keldora
