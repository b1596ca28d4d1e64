// PLACEHOLDER: to be replaced by the real Tga reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckTga(ByteSpan) { return false; }

void DecodeTga(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Tga reader not written yet"); }

}  // namespace keldora
