// PLACEHOLDER: to be replaced by the real Bmp reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckBmp(ByteSpan) { return false; }

void DecodeBmp(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Bmp reader not written yet"); }

}  // namespace keldora
