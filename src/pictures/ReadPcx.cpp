// PLACEHOLDER: to be replaced by the real Pcx reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckPcx(ByteSpan) { return false; }

void DecodePcx(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Pcx reader not written yet"); }

}  // namespace keldora
