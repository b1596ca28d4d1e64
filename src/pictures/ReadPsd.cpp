// PLACEHOLDER: to be replaced by the real Psd reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckPsd(ByteSpan) { return false; }

void DecodePsd(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Psd reader not written yet"); }

}  // namespace keldora
