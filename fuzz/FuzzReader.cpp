// One reader over arbitrary bytes, built once per format (KELDORA_FUZZ_FORMAT names it).
// The decoder runs whether or not the content check passes: it must stay in bounds either way.
// It may open and give every row, or throw PictureError; anything else escaping is a finding.
#include <cstddef>
#include <cstdint>

#include "FuzzLimits.h"
#include "pictures/readers/Readers.h"

// LibRaw in place rather than in its process, so that the sanitizers see inside it.
#define OpenRaw OpenRawHere

#define KELDORA_JOIN2(a, b) a##b
#define KELDORA_JOIN(a, b) KELDORA_JOIN2(a, b)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldora;
  const ByteSpan bytes(data, size);
  (void)KELDORA_JOIN(Check, KELDORA_FUZZ_FORMAT)(bytes);
  Picture picture;
  try {
    OpenedPicture opened = KELDORA_JOIN(Open, KELDORA_FUZZ_FORMAT)({bytes}, fuzz::Limits());
    picture = ReadAllRows(opened, fuzz::Limits());
  } catch (const PictureError&) {
    return 0;
  }
  fuzz::CheckDecoded(picture);
  return 0;
}
