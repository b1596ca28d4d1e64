// PLACEHOLDER: to be replaced by the real Jpeg reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckJpeg(ByteSpan) { return false; }

void DecodeJpeg(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Jpeg reader not written yet"); }

}  // namespace keldora
