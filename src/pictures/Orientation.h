// Turning a stored picture upright by a TIFF/Exif Orientation value (1 to 8).
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/Picture.h"

namespace keldora {

// Values outside 2..8 leave the picture as it is.
void ApplyOrientation(Picture& picture, int orientation, const PictureLimits& limits);

}  // namespace keldora
