// PLACEHOLDER: to be replaced by the real Png reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckPng(ByteSpan) { return false; }

void DecodePng(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Png reader not written yet"); }

}  // namespace keldora
