// An RGB ICC profile for pictures that describe their colours by primaries and a white
// point only (nclx), so that colour-managed viewers show wide-gamut pictures right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keldora {

// CIE 1931 xy chromaticities of red, green, blue and white.
struct Chromaticities {
  double rx, ry, gx, gy, bx, by, wx, wy;
};

// A version 2 RGB display profile of these primaries and white point with the sRGB tone
// curve, described as `description`. Its bytes depend on nothing else (no creation
// time), so the same picture always gets the same profile. Empty when the chromaticities
// do not make a profile (degenerate primaries).
std::vector<uint8_t> RgbProfileForPrimaries(const Chromaticities& c, const std::string& description);

// The description such a profile gets for colour primaries of ITU-T H.273 (the code points
// HEIF's nclx boxes and video streams share): "Display P3" for 12.
std::string PrimariesDescription(int codePoint);

// The weights of R, G and B in the luminance Y of linear light in these primaries.
struct LumaWeights {
  double r, g, b;
};
LumaWeights LuminanceWeights(const Chromaticities& c);

}  // namespace keldora
