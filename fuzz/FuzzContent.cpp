// A file with no extension: the reader is chosen by content, and every reader whose check
// passes may be tried in turn.
#include <cstddef>
#include <cstdint>

#include "FuzzLimits.h"
#include "PictureSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldora;
  Picture picture;
  try {
    testsupport::DecodePictureBytes("picture", ByteSpan(data, size), picture, fuzz::Limits());
  } catch (const PictureError&) {
    return 0;
  }
  fuzz::CheckDecoded(picture);
  return 0;
}
