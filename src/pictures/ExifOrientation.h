// The Orientation tag of an Exif block.
#pragma once

#include "base/ByteSpan.h"

namespace keldora {

// `app1` is the payload of an APP1 segment ("Exif\0\0" then a TIFF header and IFD0).
// Returns the Orientation value 1 to 8, or 1 when the block is not Exif, carries
// no such tag, or is cut short or malformed.
int ExifOrientation(ByteSpan app1);

// The same for a bare TIFF header and its IFD0, as a WebP EXIF chunk holds them (a few
// writers put "Exif\0\0" before it; that is skipped).
int TiffOrientation(ByteSpan tiff);

}  // namespace keldora
