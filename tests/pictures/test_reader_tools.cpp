// The pieces the readers share: widening, bit fetching and unused alpha.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "PictureSupport.h"
#include "base/ByteReader.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/ReaderTools.h"

using namespace keldora;

namespace {

// Every depth from 1 to 15 bits is checked against the integer rule (v * 65535 + max / 2) / max.
// For example, 5 bits and v = 1 gives 65550 / 31 = 2114. Depths of 24 and 32 bits are checked
// against floating-point rounding instead.
TEST(ReaderTools, WideningRoundsToNearestForEveryDepth) {
  for (unsigned bits = 1; bits <= 15; ++bits) {
    const uint32_t max = (1u << bits) - 1;
    const std::vector<uint16_t> table = WideningTable(max);
    ASSERT_EQ(table.size(), max + 1u);
    for (uint32_t v = 0; v <= max; ++v) {
      // The product is taken in 64 bits so it stays exact. At 15 bits it already nears 2^31.
      const uint16_t want = static_cast<uint16_t>((uint64_t{v} * 65535 + max / 2) / max);
      ASSERT_EQ(table[v], want) << bits << " bits, value " << v;
      ASSERT_EQ(WidenBits(v, bits), want) << bits << " bits, value " << v;
    }
    // At every depth, the top value must reach full intensity.
    EXPECT_EQ(table[max], 65535) << bits << " bits";
  }
  for (uint32_t v : {0u, 1u, 255u, 256u, 0x7fffffu, 0x800000u, 0xffffffu})
    EXPECT_EQ(WidenBits(v, 24), static_cast<uint16_t>(std::llround(v * 65535.0 / 0xffffff))) << v;
  for (uint32_t v : {0u, 1u, 0x7fffffffu, 0x80000000u, 0xfffeffffu, 0xffffffffu})
    EXPECT_EQ(WidenBits(v, 32), static_cast<uint16_t>(std::llround(v * 65535.0 / 0xffffffff))) << v;
  // 8-bit widening must agree with Widen8, and 16 bits must pass through unchanged.
  EXPECT_EQ(WidenBits(200, 8), Widen8(200));
  EXPECT_EQ(WidenBits(40000, 16), 40000);
}

TEST(ReaderTools, WideningToAnyMaximumRoundsHalvesUp) {
  // Netpbm maxvals are not powers of two less one; even ones give exact halves.
  for (uint32_t max : {1u, 2u, 3u, 10u, 100u, 1000u, 4094u, 65534u, 65535u}) {
    const std::vector<uint16_t> table = WideningTable(max);
    for (uint32_t v = 0; v <= max; ++v)
      ASSERT_EQ(table[v], static_cast<uint16_t>(std::llround(v * 65535.0 / max))) << "maxval " << max << ", value " << v;
  }
  // An exact half rounds up: (65535 + 1) / 2 = 32768.
  EXPECT_EQ(WidenToMax(1, 2), 32768);  // 32767.5
}

// Widen5 builds an 8-bit level by repeating the field's top bits, e = (v << 3) | (v >> 2), then
// multiplies it by 257. So v = 1 gives 8 * 257 = 2056, not the 2114 that scaling gives.
TEST(ReaderTools, FiveBitFieldsRepeatTheirTopBits) {
  for (uint32_t v = 0; v < 32; ++v) {
    const uint16_t wide = Widen5(v);
    EXPECT_EQ(wide >> 11, v) << v;
    EXPECT_EQ(wide % 257, 0) << v;  // an 8-bit level
    // Since e < 256, wide >> 8 is e itself, and e's low three bits are v's top three.
    EXPECT_EQ((wide >> 8) & 7, v >> 2) << v;
  }
  EXPECT_EQ(Widen5(31), 65535);
  EXPECT_NE(Widen5(1), WidenBits(1, 5));
}

TEST(ReaderTools, SamplesAcrossByteEndsReadBack) {
  // The fixed seed keeps the samples the same on every run. With 37 samples, most depths end the
  // row partway through a byte.
  std::mt19937 random(7);
  for (unsigned bits = 1; bits <= 16; ++bits) {
    std::vector<uint32_t> samples(37);
    for (auto& s : samples) s = random() & ((1u << bits) - 1);
    // The all-ones and all-zero samples always appear, whatever the random values are.
    samples[0] = (1u << bits) - 1;
    samples[1] = 0;
    // Packed one bit at a time, most significant first, padding zero.
    std::vector<uint8_t> row((samples.size() * bits + 7) / 8);
    // After packing, `at` holds the total number of bits written. That bounds the per-bit check
    // below.
    size_t at = 0;
    for (uint32_t s : samples)
      for (int b = static_cast<int>(bits) - 1; b >= 0; --b, ++at)
        if ((s >> b) & 1) row[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
    // Sample i must come back from bit offset i * bits, including samples that straddle a byte
    // boundary.
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(MsbBits(row.data(), i, bits), samples[i]) << bits << " bits, sample " << i;
    for (size_t i = 0; i < at; ++i)
      ASSERT_EQ(MsbBit(row.data(), i), (row[i / 8] & (0x80 >> (i % 8))) ? 1u : 0u) << "bit " << i;
  }
}

TEST(ReaderTools, ByteReaderReadsEitherOrderAndStopsAtTheEnd) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A};
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    const bool big = order == ByteOrder::Big;
    // U16 followed by U24 uses up all five bytes, so the U8 after them must throw.
    ByteReader r(bytes);
    EXPECT_EQ(r.U16(order), big ? 0x1234 : 0x3412);
    EXPECT_EQ(r.U24(order), big ? 0x56789Au : 0x9A7856u);
    EXPECT_THROW(r.U8(), DataError);
    // From offset 1, four bytes remain, which is exactly enough for U32. Offsets 2 and 3 leave too
    // few bytes for U32 and U24.
    EXPECT_EQ(ByteReader(bytes, 1).U32(order), big ? 0x3456789Au : 0x9A785634u);
    EXPECT_THROW(ByteReader(bytes, 2).U32(order), DataError);
    EXPECT_THROW(ByteReader(bytes, 3).U24(order), DataError);
  }
}

TEST(ReaderTools, OnlyAnAlphaChannelZeroEverywhereBecomesOpaque) {
  // Samples are interleaved RGBA, so every fourth one is alpha.
  std::vector<uint16_t> unused = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  MakeOpaqueIfAlphaUnused(unused);
  EXPECT_EQ(unused, (std::vector<uint16_t>{1, 2, 3, 65535, 4, 5, 6, 65535, 7, 8, 9, 65535}));

  // A single nonzero alpha is enough to leave the whole buffer untouched.
  std::vector<uint16_t> used = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 1};
  const std::vector<uint16_t> before = used;
  MakeOpaqueIfAlphaUnused(used);
  EXPECT_EQ(used, before);

  // In the Picture overload, every alpha sample must end up at 65535, and the colour sample set at
  // index 0 must keep its value.
  Picture picture;
  AllocatePicture(picture, 3, 2, ConversionContext{1 << 20});
  picture.pixels[0] = 500;  // colour, not alpha
  MakeOpaqueIfAlphaUnused(picture);
  for (size_t i = 3; i < picture.pixels.size(); i += 4) EXPECT_EQ(picture.pixels[i], 65535) << i;
  EXPECT_EQ(picture.pixels[0], 500);
}

}  // namespace

namespace {

// This returns the PictureError message, or "no error" when decoding succeeds. Any other exception
// passes through.
std::string LoadError(const std::string& name, const std::vector<uint8_t>& bytes) {
  try {
    Picture picture;
    testsupport::DecodePictureBytes(name, bytes, picture, ConversionContext{1 << 20});
  } catch (const PictureError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ReaderErrors, NameTheFormatAndTheRefusedValue) {
  // 1 x 1 pixel, 13 bits per pixel.
  std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 13, 0};
  bmp.resize(60);
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 13, 0};
  tga.resize(24);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;
  } cases[] = {
      {"a.bmp", bmp, "no reader decodes a.bmp: BMP: Illegal pixel size: 13 bits per pixel"},
      {"a.tga", tga, "no reader decodes a.tga: TARGA: Illegal pixel size: 13 bits per pixel"},
      {"a.pgm", {'P', '5', ' ', '2', ' ', '2', ' ', '0', ' '}, "no reader decodes a.pgm: Netpbm: maxval out of range: 0"},
  };
  // Each message must give the file name, then the reader's format name and the value it refused.
  for (const Case& c : cases) EXPECT_EQ(LoadError(c.name, c.bytes), c.expected);
  // Without an extension every reader whose check passes is tried, and each is named.
  EXPECT_EQ(LoadError("a", tga),
            "no reader decodes a: TARGA: Illegal pixel size: 13 bits per pixel; PCX: file is too short: 24 bytes");
}

}  // namespace
