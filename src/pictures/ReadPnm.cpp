// PLACEHOLDER: to be replaced by the real Pnm reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckPnm(ByteSpan) { return false; }

void DecodePnm(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Pnm reader not written yet"); }

}  // namespace keldora
