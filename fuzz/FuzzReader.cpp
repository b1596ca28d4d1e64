// One reader over arbitrary bytes, built once per format (KELDORA_FUZZ_FORMAT names it).
// The decoder runs whether or not the content check passes: it must stay in bounds either way.
// It may decode or throw PictureError; anything else escaping is a finding.
#include <cstddef>
#include <cstdint>

#include "FuzzLimits.h"
#include "pictures/readers/Readers.h"

#define KELDORA_JOIN2(a, b) a##b
#define KELDORA_JOIN(a, b) KELDORA_JOIN2(a, b)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldora;
  const ByteSpan bytes(data, size);
  (void)KELDORA_JOIN(Check, KELDORA_FUZZ_FORMAT)(bytes);
  Picture picture;
  try {
    KELDORA_JOIN(Decode, KELDORA_FUZZ_FORMAT)(bytes, picture, fuzz::Limits());
  } catch (const PictureError&) {
    return 0;
  }
  fuzz::CheckDecoded(picture);
  return 0;
}
