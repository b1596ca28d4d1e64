// Small pieces the readers share: samples of any depth widened to 16 bits, samples
// packed most significant bit first, and an alpha channel that no pixel uses.
// Byte-order reads live on ByteReader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pictures/Picture.h"

namespace keldora {

// A reader's refusal: the loader puts the format's name before `why`.
[[noreturn]] inline void Fail(const std::string& why) { throw PictureError(why); }

// v of 0..max scaled to 0..65535 and rounded to nearest, halves up. max is 1 to 2^32 - 1.
inline uint16_t WidenToMax(uint64_t v, uint64_t max) {
  return static_cast<uint16_t>((v * 65535u * 2u + max) / (2u * max));
}

// A sample of `bits` bits (1 to 32) widened exactly: 0 stays 0, all ones give 65535,
// 8 bits give v * 257 and 16 bits v itself.
inline uint16_t WidenBits(uint64_t v, unsigned bits) { return WidenToMax(v, (uint64_t{1} << bits) - 1); }

// Every value of 0..max widened, for lookups in pixel loops.
inline std::vector<uint16_t> WideningTable(uint32_t max) {
  std::vector<uint16_t> table(size_t{max} + 1);
  for (uint32_t v = 0; v <= max; ++v) table[v] = WidenToMax(v, max);
  return table;
}

// A 5-bit field of a 5-5-5 or 5-6-5 pixel: its top bits repeated below it, as the
// formats that store such pixels expect (so it differs from WidenBits(v, 5)).
inline uint16_t Widen5(uint32_t v) { return Widen8((v << 3) | (v >> 2)); }

// Bit i of a row whose bits run from the most significant bit of each byte down.
inline uint32_t MsbBit(const uint8_t* row, uint64_t i) { return (row[i >> 3] >> (7 - (i & 7))) & 1u; }

// Sample i of a row of `bits`-bit samples (1 to 16) packed most significant bit first;
// a sample may cross byte ends.
inline uint32_t MsbBits(const uint8_t* row, uint64_t i, unsigned bits) {
  const uint64_t first = i * bits, last = first + bits - 1;
  uint32_t v = 0;
  for (uint64_t b = first >> 3; b <= last >> 3; ++b) v = (v << 8) | row[b];
  return (v >> (7 - (last & 7))) & ((1u << bits) - 1);
}

// RGBA quadruples whose alpha is zero everywhere carry an unused channel, not an
// invisible picture (many writers leave it so): those become opaque.
inline void MakeOpaqueIfAlphaUnused(std::span<uint16_t> rgba) {
  for (size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 0) return;
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 65535;
}

inline void MakeOpaqueIfAlphaUnused(Picture& picture) { MakeOpaqueIfAlphaUnused(std::span<uint16_t>(picture.pixels)); }

}  // namespace keldora
