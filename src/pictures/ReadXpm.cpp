// PLACEHOLDER: to be replaced by the real Xpm reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckXpm(ByteSpan) { return false; }

void DecodeXpm(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Xpm reader not written yet"); }

}  // namespace keldora
