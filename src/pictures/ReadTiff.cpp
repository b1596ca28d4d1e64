// PLACEHOLDER: to be replaced by the real Tiff reader.
#include "pictures/Readers.h"

namespace keldora {

bool CheckTiff(ByteSpan) { return false; }

void DecodeTiff(ByteSpan, Picture&, const PictureLimits&) { throw PictureError("Tiff reader not written yet"); }

}  // namespace keldora
