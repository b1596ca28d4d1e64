// The GIF reader on every LZW minimum code size the format allows (giflib takes
// 2 to 8, the reader itself 9 to 12) and on image descriptors without pixels.
// The files are written here by a plain LZW encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/Readers.h"

using keldora::Picture;
using keldora::PictureError;
using keldora::ConversionContext;
using testsupport::Decode;

namespace {

constexpr int kW = 80, kH = 61;
const uint8_t kPalette[4][3] = {{255, 0, 0}, {0, 200, 0}, {10, 20, 250}, {255, 255, 255}};

// Long runs on the left (strings of strings, and the code-equals-next case),
// scattered indices on the right (so the table fills and is cleared).
int IndexAt(int x, int y) {
  if (x < 30) return (y / 3) % 4;
  uint32_t h = static_cast<uint32_t>(x * 2654435761u) ^ static_cast<uint32_t>(y * 40503u);
  h ^= h >> 11;
  return static_cast<int>((h * 2246822519u) >> 30);
}

class BitWriter {
public:
  void Put(uint32_t code, int width) {
    bits_ |= uint64_t{code} << count_;
    count_ += width;
    while (count_ >= 8) {
      bytes_ += static_cast<char>(bits_ & 0xff);
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  std::string Finish() {
    if (count_ > 0) bytes_ += static_cast<char>(bits_ & 0xff);
    return bytes_;
  }

private:
  uint64_t bits_ = 0;
  int count_ = 0;
  std::string bytes_;
};

// Textbook GIF LZW: codes one bit wider than the minimum size, growing to 12 bits,
// a clear code whenever the 4096-string table is full. At size 12 the table has
// no room from the start: 13-bit codes, each a single index.
std::string Lzw(const std::vector<int>& pixels, int minSize) {
  const uint32_t clear = 1u << minSize, end = clear + 1, limit = 4096;
  const int maxWidth = 12;
  BitWriter out;
  std::map<std::pair<uint32_t, int>, uint32_t> table;
  int width = minSize + 1;
  uint32_t next = end + 1;
  out.Put(clear, width);
  uint32_t current = static_cast<uint32_t>(pixels[0]);
  for (size_t i = 1; i < pixels.size(); ++i) {
    const auto key = std::make_pair(current, pixels[i]);
    if (auto it = table.find(key); it != table.end()) {
      current = it->second;
      continue;
    }
    out.Put(current, width);
    if (next < limit) {
      table[key] = next++;
      // The decoder adds its entry one code later, so it widens one code later.
      if (next > (1u << width) && width < maxWidth) ++width;
    } else if (minSize < 12) {
      out.Put(clear, width);
      table.clear();
      width = minSize + 1;
      next = end + 1;
    }
    current = static_cast<uint32_t>(pixels[i]);
  }
  out.Put(current, width);
  // The decoder adds an entry for this last code too, and may widen for the end code.
  if (next < limit && ++next > (1u << width) && width < maxWidth) ++width;
  out.Put(end, width);
  return out.Finish();
}

void Put16(std::string& b, int v) {
  b += static_cast<char>(v & 0xff);
  b += static_cast<char>(v >> 8);
}

// A GIF with a 4-colour global palette and one image descriptor.
std::string Gif(int minSize, bool interlaced, int frameW, int frameH) {
  std::string b = "GIF89a";
  Put16(b, kW);
  Put16(b, kH);
  b += '\x81';  // global colour table of 4 entries
  b += std::string(2, '\0');
  for (const auto& c : kPalette) b.append(reinterpret_cast<const char*>(c), 3);
  b += ',';
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, frameW);
  Put16(b, frameH);
  b += interlaced ? '\x40' : '\0';
  b += static_cast<char>(minSize);
  std::vector<int> rows;
  for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int y = interlaced ? kStart[pass] : 0; y < frameH; y += interlaced ? kStep[pass] : 1) rows.push_back(y);
  }
  std::vector<int> pixels;
  for (int y : rows)
    for (int x = 0; x < frameW; ++x) pixels.push_back(IndexAt(x, y));
  if (pixels.empty()) pixels.push_back(0);  // a lone code, as writers emit for empty frames
  const std::string data = Lzw(pixels, minSize);
  for (size_t i = 0; i < data.size(); i += 255) {
    const std::string block = data.substr(i, 255);
    b += static_cast<char>(block.size());
    b += block;
  }
  b += '\0';
  b += ';';
  return b;
}

struct CodeCase {
  const char* name;
  int minSize;
  bool interlaced;
};

class GifCodeSize : public ::testing::TestWithParam<CodeCase> {};

TEST_P(GifCodeSize, DecodesTheIndicesAndMatchesImageMagick) {
  const CodeCase& c = GetParam();
  const std::string bytes = Gif(c.minSize, c.interlaced, kW, kH);
  const Picture p = Decode(bytes, keldora::DecodeGif);
  ASSERT_EQ(p.width, kW);
  ASSERT_EQ(p.height, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint16_t* px = p.Row(y) + x * 4;
      const uint8_t* want = kPalette[IndexAt(x, y)];
      ASSERT_TRUE(px[0] == want[0] * 257 && px[1] == want[1] * 257 && px[2] == want[2] * 257 && px[3] == 65535)
          << c.name << " at (" << x << ", " << y << ")";
    }
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir tmp;
  testsupport::WriteFile(tmp / "a.gif", bytes);
  ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " '" + (tmp / "a.gif") + "' -depth 8 rgb:'" +
                               (tmp / "a.rgb") + "'"),
            0);
  const std::string theirs = testsupport::ReadFile(tmp / "a.rgb");
  ASSERT_EQ(theirs.size(), size_t{kW} * kH * 3);
  for (size_t i = 0; i < theirs.size(); ++i)
    ASSERT_EQ(p.pixels[i / 3 * 4 + i % 3], static_cast<uint8_t>(theirs[i]) * 257) << c.name << " byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, GifCodeSize,
                         ::testing::Values(CodeCase{"Size2ByGiflib", 2, false}, CodeCase{"Size8ByGiflib", 8, true},
                                           CodeCase{"Size9Interlaced", 9, true}, CodeCase{"Size11", 11, false},
                                           CodeCase{"Size12", 12, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GifCodeSize, DamagedWideCodeDataFails) {
  const std::string good = Gif(11, false, kW, kH);
  constexpr size_t kCodeSize = 6 + 7 + 12 + 10;  // signature, screen, palette, descriptor
  ASSERT_EQ(good[kCodeSize], 11);
  ASSERT_EQ(static_cast<uint8_t>(good[kCodeSize + 1]), 255);  // the data takes more than one block
  EXPECT_NO_THROW(Decode(good, keldora::DecodeGif));
  EXPECT_THROW(Decode(good.substr(0, good.size() - 200), keldora::DecodeGif), PictureError);  // cut inside the data
  EXPECT_THROW(Decode(good.substr(0, kCodeSize + 2 + 255) + std::string("\0;", 2), keldora::DecodeGif), PictureError);  // blocks end early
  std::string tooWide = good;
  tooWide[kCodeSize] = 13;
  EXPECT_THROW(Decode(tooWide, keldora::DecodeGif), PictureError);
}

// Descriptors without pixels inside a valid screen give the screen, all transparent.
TEST(GifEmptyFrame, ZeroWidthOrHeightGivesTheTransparentScreen) {
  for (const auto& [w, h] : {std::pair{kW, 0}, std::pair{0, kH}, std::pair{0, 0}})
    for (const int minSize : {2, 11}) {
      const Picture p = Decode(Gif(minSize, false, w, h), keldora::DecodeGif);
      ASSERT_EQ(p.width, kW);
      ASSERT_EQ(p.height, kH);
      for (uint16_t v : p.pixels) ASSERT_EQ(v, 0) << w << "x" << h << " code size " << minSize;
    }
}

}  // namespace
