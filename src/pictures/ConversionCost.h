// A cheap guess at how long a picture takes to convert, so that the longest can start
// first: its pixels, from a header that a few small reads find (JPEG, PNG), weighted by
// how that format decodes; for any other file, its size in bytes.
#pragma once

#include <cstdint>
#include <string>

namespace keldora {

// Relative units: a pixel of a sequential JPEG counts 1. Zero for a file that cannot be
// opened or is not a regular file (its conversion fails at once).
uint64_t ExpectedConversionCost(const std::string& path);

}  // namespace keldora
