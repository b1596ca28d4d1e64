// Turning a stored picture upright by a TIFF/Exif Orientation value (1 to 8).
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/Picture.h"

namespace keldora {

// Values outside 2..8 leave the picture as it is.
void ApplyOrientation(Picture& picture, int orientation, const PictureLimits& limits);

// The same for packed 8-bit RGB (3 bytes per pixel); width and height follow the turn.
void ApplyOrientationRgb8(std::vector<uint8_t>& rgb, int32_t& width, int32_t& height, int orientation);

}  // namespace keldora
