// Turning a stored picture upright by a TIFF/Exif Orientation value (1 to 8): where
// each stored pixel goes, for every reader and the streaming conversion alike.
#pragma once

#include <cstdint>

#include "pictures/Picture.h"

namespace keldora {

// The upright place of every stored pixel of a w x h picture, as a pixel index into
// the upright picture (rows from the top): stored pixel (c, r) goes to
// first + c * alongRow + r * downRows. So a stored row lands as a run with a fixed
// step: along an upright row when the sides stay, down an upright column when they swap.
struct OrientationMap {
  int64_t width = 0, height = 0;  // of the upright picture
  bool swapsSides = false;        // orientations 5 to 8: stored rows become columns
  int64_t first = 0;              // where stored pixel (0, 0) goes
  int64_t alongRow = 1;           // step to the next pixel of a stored row
  int64_t downRows = 0;           // step to the pixel below in the stored picture

  int64_t At(int64_t c, int64_t r) const { return first + c * alongRow + r * downRows; }
  // Stored row r is upright row r (orientations 1 and 2): rows can be passed on as
  // they are decoded, with no need to hold the picture.
  bool KeepsRowOrder() const { return !swapsSides && downRows > 0; }
};

// Values outside 1..8 leave the picture as it is stored.
OrientationMap MapOrientation(int orientation, int64_t width, int64_t height);

// Values outside 2..8 leave the picture as it is.
void ApplyOrientation(Picture& picture, int orientation, const ConversionContext& limits);

}  // namespace keldora
