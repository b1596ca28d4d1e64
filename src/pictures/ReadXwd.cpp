// PLACEHOLDER: to be replaced by the real Xwd reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckXwd(ByteSpan) { return false; }

void DecodeXwd(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Xwd reader not written yet"); }

}  // namespace keldora
