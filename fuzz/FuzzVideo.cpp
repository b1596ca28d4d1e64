// The video reader over arbitrary bytes: a container and stream FFmpeg may or may not
// recognise. It may give a poster or throw PictureError; anything else escaping, a
// poster that is not whole or an orientation outside 1..8 is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzLimits.h"
#include "pictures/readers/ReadVideo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldora;
  try {
    VideoPoster poster = DecodeVideoPosterFromBytes(ByteSpan(data, size), fuzz::Limits());
    ApplyVideoColour(poster);
    fuzz::CheckDecoded(poster.picture);
    if (poster.orientation < 1 || poster.orientation > 8) std::abort();
  } catch (const PictureError&) {
  }
  return 0;
}
