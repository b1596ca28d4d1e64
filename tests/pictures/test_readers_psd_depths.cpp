// The PSD reader on 32-bit float documents (PSD and PSB) and on the merged
// picture's transparency, which only a negative layer count announces.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/Readers.h"

using keldora::Picture;
using keldora::ConversionContext;
using testsupport::Decode;

namespace {

constexpr int kW = 5, kH = 3;
enum Mode : uint16_t { kGrey = 1, kRgb = 3, kCmyk = 4 };

void Put(std::string& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Channel c of pixel (x, y) as a float in steps of 1/64 from -0.5 to 1.5, so
// clamping shows at both ends; pixel (0, 0) is all 0, (1, 0) all 1.
double FloatSample(int x, int y, int c) {
  if (x == 0 && y == 0) return 0;
  if (x == 1 && y == 0) return 1;
  return ((x * 37 + y * 91 + c * 53 + x * y * 11) % 129 - 32) / 64.0;
}
uint16_t IntSample(int x, int y, int c) { return static_cast<uint16_t>((x * 9001 + y * 1234 + c * 20011 + 77) & 0xffff); }

// The 16-bit value a channel must decode to: floats clamped, then times 65535.
uint32_t Level(int depth, int x, int y, int c) {
  if (depth == 32) return static_cast<uint32_t>(std::lround(std::clamp(FloatSample(x, y, c), 0.0, 1.0) * 65535));
  return depth == 16 ? IntSample(x, y, c) : (IntSample(x, y, c) >> 8) * 257u;
}

// The bytes between the image resources and the compression field.
std::string LayerSection(bool psb, int16_t count) {
  std::string info;
  Put(info, 2, psb ? 8 : 4);  // layer info: just the count
  Put(info, static_cast<uint16_t>(count), 2);
  std::string s;
  Put(s, info.size(), psb ? 8 : 4);
  return s + info;
}

// Layer info left empty, the count in an Lr16 block, as 16-bit documents have it.
std::string Lr16Section(int16_t count) {
  std::string body;
  Put(body, 0, 4);  // layer info
  Put(body, 0, 4);  // global layer mask
  body += "8BIMLr16";
  Put(body, 2, 4);
  Put(body, static_cast<uint16_t>(count), 2);
  body += std::string(2, '\0');  // padding
  std::string s;
  Put(s, body.size(), 4);
  return s + body;
}

// An uncompressed document of kW x kH pixels.
std::string Document(bool psb, Mode mode, int depth, int channels, const std::string& layerSection) {
  std::string b = "8BPS";
  Put(b, psb ? 2 : 1, 2);
  b += std::string(6, '\0');
  Put(b, channels, 2);
  Put(b, kH, 4);
  Put(b, kW, 4);
  Put(b, depth, 2);
  Put(b, mode, 2);
  Put(b, 0, 4);  // colour mode data
  Put(b, 0, 4);  // image resources
  b += layerSection.empty() ? std::string(psb ? 8 : 4, '\0') : layerSection;
  Put(b, 0, 2);  // raw
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (depth == 32)
          Put(b, std::bit_cast<uint32_t>(static_cast<float>(FloatSample(x, y, c))), 4);
        else if (depth == 16)
          Put(b, IntSample(x, y, c), 2);
        else
          Put(b, IntSample(x, y, c) >> 8, 1);
      }
  return b;
}

// Red, green and blue by the reader's rules: grey copied, CMYK as inverted inks
// (8-bit ones by the 8-bit rule, widened).
std::vector<uint32_t> Colour(Mode mode, int depth, int x, int y) {
  if (mode == kGrey) return std::vector<uint32_t>(3, Level(depth, x, y, 0));
  if (mode == kRgb) return {Level(depth, x, y, 0), Level(depth, x, y, 1), Level(depth, x, y, 2)};
  std::vector<uint32_t> rgb;
  for (int c = 0; c < 3; ++c)
    rgb.push_back(depth == 8 ? (Level(8, x, y, c) / 257 * (Level(8, x, y, 3) / 257) + 127) / 255 * 257
                             : (Level(depth, x, y, c) * Level(depth, x, y, 3) + 32767) / 65535);
  return rgb;
}

int ColourCount(Mode mode) { return mode == kGrey ? 1 : mode == kRgb ? 3 : 4; }

struct AlphaCase {
  const char* name;
  bool psb;
  Mode mode;
  int depth;
  std::string section;  // layer and mask section
  bool alpha;           // whether the extra channel must show as transparency
};

class PsdMergedAlpha : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(PsdMergedAlpha, ExtraChannelIsAlphaOnlyWhenAnnounced) {
  const AlphaCase& c = GetParam();
  const int colours = ColourCount(c.mode);
  const Picture p = Decode(Document(c.psb, c.mode, c.depth, colours + 1, c.section), keldora::DecodePsd);
  ASSERT_EQ(p.width, kW);
  ASSERT_EQ(p.height, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint16_t* px = p.Row(y) + x * 4;
      const std::vector<uint32_t> rgb = Colour(c.mode, c.depth, x, y);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(px[k], rgb[k]) << "(" << x << ", " << y << ") channel " << k;
      ASSERT_EQ(px[3], c.alpha ? Level(c.depth, x, y, colours) : 65535u) << "(" << x << ", " << y << ") alpha";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PsdMergedAlpha,
    ::testing::Values(AlphaCase{"RgbNoLayerSection", false, kRgb, 8, "", false},
                      AlphaCase{"RgbPositiveCount", false, kRgb, 16, LayerSection(false, 1), false},
                      AlphaCase{"RgbNegativeCount", false, kRgb, 16, LayerSection(false, -1), true},
                      AlphaCase{"GreyNegativeCount", false, kGrey, 8, LayerSection(false, -1), true},
                      AlphaCase{"GreyNoLayerSection", false, kGrey, 8, "", false},
                      AlphaCase{"CmykNegativeCount", false, kCmyk, 8, LayerSection(false, -1), true},
                      AlphaCase{"CmykPositiveCount", false, kCmyk, 16, LayerSection(false, 2), false},
                      AlphaCase{"RgbCountInLr16", false, kRgb, 16, Lr16Section(-1), true},
                      AlphaCase{"RgbPositiveCountInLr16", false, kRgb, 16, Lr16Section(1), false},
                      AlphaCase{"Float32RgbNegativeCount", false, kRgb, 32, LayerSection(false, -1), true},
                      AlphaCase{"Float32CmykNoLayerSection", false, kCmyk, 32, "", false},
                      AlphaCase{"PsbFloat32GreyNegativeCount", true, kGrey, 32, LayerSection(true, -1), true},
                      AlphaCase{"PsbFloat32RgbNoLayerSection", true, kRgb, 32, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ImageMagick reads float documents on its own; its colours must be ours.
TEST(PsdFloat, ColoursMatchImageMagick) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  for (const bool psb : {false, true})
    for (const Mode mode : {kGrey, kRgb}) {
      testsupport::TempDir tmp;
      const std::string file = tmp / (psb ? "a.psb" : "a.psd");
      testsupport::WriteFile(file, Document(psb, mode, 32, ColourCount(mode), ""));
      const Picture ours = Decode(testsupport::ReadFile(file), keldora::DecodePsd);
      const std::string out = tmp / "out.rgb";
      ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " 'psd:" + file + "' -depth 16 -endian MSB rgb:'" + out + "'"),
                0);
      const std::string ref = testsupport::ReadFile(out);
      ASSERT_EQ(ref.size(), size_t{kW} * kH * 6);
      for (size_t i = 0; i < size_t{kW} * kH; ++i)
        for (int k = 0; k < 3; ++k) {
          const int theirs = static_cast<uint8_t>(ref[i * 6 + k * 2]) << 8 | static_cast<uint8_t>(ref[i * 6 + k * 2 + 1]);
          EXPECT_NEAR(ours.pixels[i * 4 + k], theirs, 1) << (psb ? "PSB" : "PSD") << " mode " << mode << " pixel " << i;
        }
    }
}

}  // namespace
