// The X11 colour names (as in X.Org's rgb.txt), for XPM files that name colours.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldora {

struct XColorRgb {
  uint8_t r, g, b;
};

// Looks a colour name up as X does: letter case and spaces do not matter
// ("Light Grey", "lightgrey", "LIGHTGREY"). False for an unknown name.
bool LookupXColor(std::string_view name, XColorRgb& rgb);

}  // namespace keldora
