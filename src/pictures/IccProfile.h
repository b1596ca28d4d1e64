// Embedded ICC colour profiles: which ones the JPEG outputs carry, and finding them in
// the formats that hold them where no library hands them over.
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/PictureFormats.h"

struct tiff;  // libtiff's handle, TIFF

namespace keldora {

// The largest profile one JPEG APP2 segment holds.
inline constexpr size_t kMaxCarriedIccProfile = 65519;

// A sane RGB profile: 132 to 65519 bytes, its size field equal to its length, "acsp"
// at bytes 36 to 39 and the colour space "RGB ". Grey, CMYK and Lab profiles no longer
// fit the RGB pixels the outputs are made of.
bool IsCarriedIccProfile(ByteSpan profile);

// The profile as the outputs carry it, or empty when it is not carried.
std::vector<uint8_t> CarriedIccProfile(ByteSpan profile);

// The iCCP chunk of a PNG file (before its first IDAT), inflated; empty when there is
// none or it is not carried. Bad CRCs and streams that inflate past a carried size give none.
std::vector<uint8_t> PngIccProfile(ByteSpan file);

// Tag 34675 of the directory libtiff has open; empty when absent or not carried.
std::vector<uint8_t> TiffIccProfile(tiff* tif);

// Image resource 1039 from a PSD file's image resources section; empty when absent.
ByteSpan PsdIccProfile(ByteSpan resources);

}  // namespace keldora
