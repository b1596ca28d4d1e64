// PLACEHOLDER: to be replaced by the real Gif reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckGif(ByteSpan) { return false; }

void DecodeGif(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Gif reader not written yet"); }

}  // namespace keldora
