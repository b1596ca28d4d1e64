// The entry points of the fuzz targets other than the readers', each compiled here under
// its own name, so that the normal test run puts every kept input through exactly the
// checks that found it. The readers' target is fuzz/FuzzReader.h itself.
#pragma once

#include <cstddef>
#include <cstdint>

#define KELDORA_FUZZ_ENTRY(t) extern "C" int KeldoraFuzz_##t(const uint8_t* data, size_t size);
KELDORA_FUZZ_ENTRY(content)
KELDORA_FUZZ_ENTRY(export)
KELDORA_FUZZ_ENTRY(pages)
KELDORA_FUZZ_ENTRY(convert)
#undef KELDORA_FUZZ_ENTRY
