// The fuzz targets' entry points, each compiled here under its own name, so that the
// normal test run puts every kept input through exactly the checks that found it.
#pragma once

#include <cstddef>
#include <cstdint>

#define KELDORA_FUZZ_ENTRY(t) extern "C" int KeldoraFuzz_##t(const uint8_t* data, size_t size);
KELDORA_FUZZ_ENTRY(bmp)
KELDORA_FUZZ_ENTRY(png)
KELDORA_FUZZ_ENTRY(tiff)
KELDORA_FUZZ_ENTRY(pnm)
KELDORA_FUZZ_ENTRY(jpeg)
KELDORA_FUZZ_ENTRY(gif)
KELDORA_FUZZ_ENTRY(pcx)
KELDORA_FUZZ_ENTRY(psd)
KELDORA_FUZZ_ENTRY(tga)
KELDORA_FUZZ_ENTRY(xpm)
KELDORA_FUZZ_ENTRY(xwd)
KELDORA_FUZZ_ENTRY(heif)
KELDORA_FUZZ_ENTRY(webp)
KELDORA_FUZZ_ENTRY(jxl)
KELDORA_FUZZ_ENTRY(raw)
KELDORA_FUZZ_ENTRY(content)
KELDORA_FUZZ_ENTRY(export)
KELDORA_FUZZ_ENTRY(pages)
KELDORA_FUZZ_ENTRY(convert)
KELDORA_FUZZ_ENTRY(video)
#undef KELDORA_FUZZ_ENTRY
