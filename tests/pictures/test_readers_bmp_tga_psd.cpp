// The BMP, TARGA and PSD/PDD readers: pictures that ImageMagick writes from pixels
// we choose, damaged and hostile files, and the pixels of corpus files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/Readers.h"

using keldora::Picture;
using keldora::PictureError;
using keldora::ConversionContext;
using testsupport::Decode;
using testsupport::TempDir;

namespace {

using Rgba8 = std::array<uint8_t, 4>;
using Rgba16 = std::array<uint16_t, 4>;
using Source = std::function<Rgba8(int x, int y)>;

constexpr int kW = 23;  // odd, so BMP rows carry padding
constexpr int kH = 7;

// Colour i of a palette of distinct colours (37, 91 and 53 are odd, so i -> value is one to one).
Rgba8 PaletteColour(int i) {
  return {static_cast<uint8_t>(i * 37 + 11), static_cast<uint8_t>(i * 91 + 7), static_cast<uint8_t>(i * 53 + 200),
          255};
}

// Runs on the left of every row (for the RLE coders), varied pixels on the right.
int Index(int x, int y, int k) { return (x < 9 ? y : x * 5 + y * 3) % k; }

Source Palette(int k) {
  return [k](int x, int y) {
    if (k == 2) return Index(x, y, 2) ? Rgba8{255, 255, 255, 255} : Rgba8{0, 0, 0, 255};
    return PaletteColour(Index(x, y, k));
  };
}
Rgba8 TrueColour(int x, int y) {
  if (x < 9) return {static_cast<uint8_t>(y * 30), 200, 17, 255};
  return {static_cast<uint8_t>(x * 11 + y * 3), static_cast<uint8_t>(255 - x * 7), static_cast<uint8_t>(y * 40), 255};
}
Rgba8 Grey(int x, int y) {
  uint8_t g = static_cast<uint8_t>(x < 9 ? y * 30 : x * 11 + y * 29);
  return {g, g, g, 255};
}
Rgba8 WithAlpha(int x, int y) {
  Rgba8 c = TrueColour(x, y);
  c[3] = static_cast<uint8_t>(1 + (x * 23 + y * 50) % 255);  // never 0, so colours survive
  return c;
}
// Values that 4-bit fields hold exactly.
Rgba8 Nibbles(int x, int y) {
  auto n = [](unsigned v) { return static_cast<uint8_t>((v % 16) * 17); };
  return {n(x), n(y * 3), n(x + y), n(1 + (x * 7 + y) % 15)};
}

// Portable pixmap (or arbitrary map, with alpha) of the source, for ImageMagick to read.
std::string SourceFile(const Source& src, bool alpha) {
  std::string s = alpha ? "P7\nWIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) +
                              "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                        : "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      Rgba8 c = src(x, y);
      s.append(reinterpret_cast<const char*>(c.data()), alpha ? 4 : 3);
    }
  return s;
}

uint32_t Le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
  return v;
}
uint32_t Be(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
  return v;
}

// Compression field of a PSD's composite: after the three length-prefixed sections.
uint32_t PsdCompression(const std::string& b) {
  size_t at = 26;
  for (int i = 0; i < 3; ++i) at += 4 + Be(b, at, 4);
  return Be(b, at, 2);
}

// Compares every pixel; reports the first few differences only.
void ExpectPixels(const Picture& p, const std::function<Rgba16(int x, int y)>& expected) {
  ASSERT_EQ(p.width, kW);
  ASSERT_EQ(p.height, kH);
  int bad = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint16_t* got = p.Row(y) + x * 4;
      Rgba16 want = expected(x, y);
      if (std::memcmp(got, want.data(), 8) != 0 && ++bad <= 3)
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << got[0] << " " << got[1] << " " << got[2] << " "
                      << got[3] << ", want " << want[0] << " " << want[1] << " " << want[2] << " " << want[3];
    }
  EXPECT_EQ(bad, 0);
}

Rgba16 Wide(Rgba8 c) { return {uint16_t(c[0] * 257), uint16_t(c[1] * 257), uint16_t(c[2] * 257), uint16_t(c[3] * 257)}; }
uint16_t Scale(unsigned v, unsigned bits) {
  unsigned max = (1u << bits) - 1;
  return static_cast<uint16_t>((v * 65535u + max / 2) / max);
}

// ImageMagick as a service: writes the source in `output` and returns the bytes.
std::string Write(const TempDir& dir, const Source& src, bool alpha, const std::string& output,
                  std::vector<std::string> options) {
  testsupport::WriteFile(dir / "in.pam", SourceFile(src, alpha));
  std::vector<std::string> argv = {testsupport::ConvertTool(), dir / "in.pam"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(dir / output);
  auto run = testsupport::Run(argv);
  if (run.exitCode != 0) ADD_FAILURE() << run.err;
  return testsupport::ReadFile(dir / output);
}

struct MagickCase {
  const char* name;
  Source source;
  bool alpha;                  // the source carries alpha
  std::string output;          // ImageMagick's output name, maybe with a coder prefix
  std::vector<std::string> options;
  std::function<void(const std::string&)> checkVariant;  // that the file is what the case claims
  std::function<Rgba16(int, int)> expected;               // empty: the source widened by 257
};

void PrintTo(const MagickCase& c, std::ostream* os) { *os << c.name; }

class BmpTgaPsdMagick : public ::testing::TestWithParam<MagickCase> {};

TEST_P(BmpTgaPsdMagick, DecodeToTheSourcePixels) {
  const MagickCase& c = GetParam();
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  testsupport::WriteFile(dir / "in.pam", SourceFile(c.source, c.alpha));
  std::vector<std::string> argv = {testsupport::ConvertTool(), dir / "in.pam"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  std::string out = c.output;
  size_t colon = out.find(':');
  std::string file = colon == std::string::npos ? out : out.substr(colon + 1);
  argv.push_back(colon == std::string::npos ? dir / out : out.substr(0, colon + 1) + (dir / file));
  auto run = testsupport::Run(argv);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string bytes = testsupport::ReadFile(dir / file);
  c.checkVariant(bytes);

  Picture p;
  testsupport::LoadPicture(dir / file, p);  // by extension: content check and decoder
  ExpectPixels(p, c.expected ? c.expected : [&](int x, int y) { return Wide(c.source(x, y)); });
}

// BMP variant checks: header size, bits per pixel and compression.
std::function<void(const std::string&)> Bmp(uint32_t headerSize, uint32_t bpp, uint32_t compression) {
  return [=](const std::string& b) {
    ASSERT_EQ(Le(b, 14, 4), headerSize);
    if (headerSize == 12) {
      EXPECT_EQ(Le(b, 24, 2), bpp);
    } else {
      EXPECT_EQ(Le(b, 28, 2), bpp);
      EXPECT_EQ(Le(b, 30, 4), compression);
    }
  };
}
std::function<void(const std::string&)> Tga(uint32_t type, uint32_t depth, uint32_t descriptor) {
  return [=](const std::string& b) {
    EXPECT_EQ(Le(b, 2, 1), type);
    EXPECT_EQ(Le(b, 16, 1), depth);
    EXPECT_EQ(Le(b, 17, 1), descriptor);
  };
}
std::function<void(const std::string&)> Psd(uint32_t mode, uint32_t depth, uint32_t channels, uint32_t compression) {
  return [=](const std::string& b) {
    EXPECT_EQ(Be(b, 24, 2), mode);
    EXPECT_EQ(Be(b, 22, 2), depth);
    EXPECT_EQ(Be(b, 12, 2), channels);
    EXPECT_EQ(PsdCompression(b), compression);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Bmp, BmpTgaPsdMagick,
    ::testing::Values(
        MagickCase{"Palette1", Palette(2), false, "a.bmp", {"-type", "bilevel"}, Bmp(108, 1, 0), {}},
        MagickCase{"Palette4", Palette(16), false, "a.bmp", {"-type", "palette"}, Bmp(124, 4, 0), {}},
        MagickCase{"Palette8", Palette(200), false, "a.bmp", {"-type", "palette", "-compress", "None"}, Bmp(124, 8, 0), {}},
        MagickCase{"Rle8", Palette(200), false, "a.bmp", {"-type", "palette", "-compress", "RLE"}, Bmp(124, 8, 1), {}},
        MagickCase{"CoreHeader", Palette(16), false, "bmp2:a.bmp", {"-type", "palette"}, Bmp(12, 4, 0), {}},
        MagickCase{"Bmp3Palette8", Palette(200), false, "bmp3:a.bmp", {"-type", "palette", "-compress", "None"},
                   Bmp(40, 8, 0), {}},
        MagickCase{"Bmp3Rgb24", TrueColour, false, "bmp3:a.bmp", {"-type", "truecolor"}, Bmp(40, 24, 0), {}},
        MagickCase{"Rgb24", TrueColour, false, "a.bmp", {"-type", "truecolor"}, Bmp(124, 24, 0), {}},
        MagickCase{"Argb32", WithAlpha, true, "a.bmp", {"-type", "truecolormatte"}, Bmp(124, 32, 3), {}},
        MagickCase{"Argb4444", Nibbles, true, "a.bmp", {"-type", "truecolormatte", "-define", "bmp:subtype=ARGB4444"},
                   Bmp(124, 16, 3), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ImageMagick writes TARGA rows in memory order under the origin -orient names (6 names
// bottom-left by default, 7 top-left): so top-left files are written with -orient
// TopLeft, and bottom-left ones from a flipped picture with -orient BottomLeft.
INSTANTIATE_TEST_SUITE_P(
    Tga, BmpTgaPsdMagick,
    ::testing::Values(
        MagickCase{"TrueColour", TrueColour, false, "a.tga", {"-flip", "-orient", "BottomLeft", "-type", "truecolor"}, Tga(2, 24, 0), {}},
        MagickCase{"TrueColourRle", TrueColour, false, "a.tga", {"-flip", "-orient", "BottomLeft", "-type", "truecolor", "-compress", "RLE"},
                   Tga(10, 24, 0), {}},
        MagickCase{"TopLeft", TrueColour, false, "a.tga", {"-type", "truecolor", "-orient", "TopLeft"},
                   Tga(2, 24, 0x20), {}},
        MagickCase{"TopLeftRle", TrueColour, false, "a.tga",
                   {"-type", "truecolor", "-orient", "TopLeft", "-compress", "RLE"}, Tga(10, 24, 0x20), {}},
        MagickCase{"Alpha", WithAlpha, true, "a.tga", {"-flip", "-orient", "BottomLeft", "-type", "truecolormatte"}, Tga(2, 32, 8), {}},
        MagickCase{"Grey", Grey, false, "a.tga", {"-flip", "-orient", "BottomLeft", "-type", "grayscale"}, Tga(3, 8, 0), {}},
        MagickCase{"GreyRle", Grey, false, "a.tga", {"-orient", "TopLeft", "-type", "grayscale", "-compress", "RLE"},
                   Tga(11, 8, 0x20), {}},
        MagickCase{"ColourMapped", Palette(200), false, "a.tga", {"-flip", "-orient", "BottomLeft", "-type", "palette"}, Tga(1, 8, 0), {}},
        MagickCase{"ColourMappedRle", Palette(200), false, "a.tga",
                   {"-flip", "-orient", "BottomLeft", "-type", "palette", "-compress", "RLE"}, Tga(9, 8, 0), {}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Psd, BmpTgaPsdMagick,
    ::testing::Values(
        MagickCase{"Rgb8Rle", TrueColour, false, "a.psd", {"-type", "truecolor", "-compress", "RLE"},
                   Psd(3, 8, 3, 1), {}},
        MagickCase{"Rgb8Raw", TrueColour, false, "a.psd", {"-type", "truecolor", "-compress", "None"},
                   Psd(3, 8, 3, 0), {}},
        MagickCase{"Rgb16", TrueColour, false, "a.psd", {"-type", "truecolor", "-depth", "16", "-compress", "RLE"},
                   Psd(3, 16, 3, 1), {}},
        MagickCase{"Alpha", WithAlpha, true, "a.psd", {"-type", "truecolormatte", "-compress", "RLE"}, Psd(3, 8, 4, 1), {}},
        MagickCase{"Grey", Grey, false, "a.psd", {"-type", "grayscale", "-compress", "RLE"}, Psd(1, 8, 1, 1), {}},
        MagickCase{"Indexed", Palette(200), false, "a.psd", {"-type", "palette", "-compress", "RLE"}, Psd(2, 8, 1, 1), {}},
        MagickCase{"PddName", TrueColour, false, "psd:a.pdd", {"-type", "truecolor", "-compress", "RLE"}, Psd(3, 8, 3, 1), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// 5-6-5 bit fields: the stored fields widened, 5 bits by replication, 6 bits scaled.
// ImageMagick's own rounding to 5 and 6 bits is not ours to test, so the expected
// values come from the stored words, which must stay within one step of the source.
TEST(BmpReader, Rgb565FieldsWiden) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  std::string b = Write(dir, TrueColour, false, "a.bmp", {"-type", "truecolor", "-define", "bmp:subtype=RGB565"});
  Bmp(124, 16, 3)(b);
  ASSERT_EQ(Le(b, 54, 4), 0xF800u);  // red mask
  ASSERT_EQ(Le(b, 58, 4), 0x07E0u);  // green mask
  const size_t offBits = Le(b, 10, 4), stride = (kW * 2 + 3) / 4 * 4;
  Picture p = Decode(b, keldora::DecodeBmp);
  ExpectPixels(p, [&](int x, int y) {
    uint32_t v = Le(b, offBits + (kH - 1 - y) * stride + x * 2, 2);
    unsigned r = v >> 11, g = (v >> 5) & 63, bl = v & 31;
    Rgba16 want{uint16_t(((r << 3) | (r >> 2)) * 257), Scale(g, 6), uint16_t(((bl << 3) | (bl >> 2)) * 257), 65535};
    Rgba8 src = TrueColour(x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(want[c] / 257.0, src[c], 8.5) << x << "," << y;
    return want;
  });
}

// 16-bit samples are kept as they are, not reduced to 8 bits and widened.
TEST(PsdReader, SixteenBitSamplesKeptExactly) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  std::string ppm = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n65535\n";
  auto value = [](int x, int y, int c) { return static_cast<uint16_t>(x * 2741 + y * 977 + c * 12345 + 1); };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        ppm += static_cast<char>(value(x, y, c) >> 8);
        ppm += static_cast<char>(value(x, y, c) & 255);
      }
  testsupport::WriteFile(dir / "in.ppm", ppm);
  for (const char* compression : {"RLE", "None"}) {
    SCOPED_TRACE(compression);
    auto run = testsupport::Run(
        {testsupport::ConvertTool(), dir / "in.ppm", "-depth", "16", "-compress", compression, dir / "a.psd"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Psd(3, 16, 3, std::string(compression) == "RLE" ? 1 : 0)(testsupport::ReadFile(dir / "a.psd"));
    Picture p;
    testsupport::LoadPicture(dir / "a.psd", p);
    ExpectPixels(p, [&](int x, int y) { return Rgba16{value(x, y, 0), value(x, y, 1), value(x, y, 2), 65535}; });
  }
}

// CMYK is stored inverted; ImageMagick's conversion and ours each round once.
TEST(PsdReader, CmykBecomesRgb) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  std::string bytes = Write(dir, TrueColour, false, "a.psd", {"-colorspace", "CMYK", "-compress", "RLE"});
  Psd(4, 8, 4, 1)(bytes);
  Picture p = Decode(bytes, keldora::DecodePsd);
  ASSERT_EQ(p.width, kW);
  ASSERT_EQ(p.height, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(p.Row(y)[x * 4 + c] / 257.0, TrueColour(x, y)[c], 2.0) << x << "," << y << " channel " << c;
}

// Layouts ImageMagick does not write: made by editing its files.
TEST(BmpReader, NegativeHeightIsTopDown) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  for (auto [type, compress] : {std::pair{"truecolor", "None"}, std::pair{"palette", "RLE"}}) {
    SCOPED_TRACE(type);
    Source src = std::string(type) == "palette" ? Palette(200) : Source(TrueColour);
    std::string bytes = Write(dir, src, false, "a.bmp", {"-type", type, "-compress", compress});
    int32_t height = -static_cast<int32_t>(Le(bytes, 22, 4));
    std::memcpy(&bytes[22], &height, 4);
    ExpectPixels(Decode(bytes, keldora::DecodeBmp), [&](int x, int y) { return Wide(src(x, kH - 1 - y)); });
  }
}

TEST(TgaReader, RightToLeftOriginsMirror) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  for (const char* compress : {"None", "RLE"}) {
    SCOPED_TRACE(compress);
    std::string bottomLeft =
        Write(dir, TrueColour, false, "a.tga", {"-flip", "-orient", "BottomLeft", "-type", "truecolor", "-compress", compress});
    ASSERT_EQ(bottomLeft[17], 0);
    std::string bottomRight = bottomLeft;
    bottomRight[17] = static_cast<char>(0x10);
    ExpectPixels(Decode(bottomRight, keldora::DecodeTga),
                 [](int x, int y) { return Wide(TrueColour(kW - 1 - x, y)); });
    std::string topRight = bottomLeft;
    topRight[17] = static_cast<char>(0x30);
    ExpectPixels(Decode(topRight, keldora::DecodeTga),
                 [](int x, int y) { return Wide(TrueColour(kW - 1 - x, kH - 1 - y)); });
  }
}

// 32-bit TARGA whose fourth byte is all zero and whose descriptor claims no alpha: opaque.
TEST(TgaReader, ZeroAlphaWithoutAlphaBitsIsOpaque) {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 2;  // width 2
  tga[14] = 1;  // height 1
  tga[16] = 32;
  tga += std::string("\x10\x20\x30\x00\x40\x50\x60\x00", 8);
  Picture p = Decode(tga, keldora::DecodeTga);
  ASSERT_EQ(p.width, 2);
  EXPECT_EQ(std::vector<uint16_t>(p.pixels.begin(), p.pixels.end()),
            (std::vector<uint16_t>{0x3030, 0x2020, 0x1010, 65535, 0x6060, 0x5050, 0x4040, 65535}));
  // With real alpha in one pixel the fourth byte is used as it is.
  tga[18 + 3] = static_cast<char>(0x80);
  p = Decode(tga, keldora::DecodeTga);
  EXPECT_EQ(p.pixels[3], 0x8080);
  EXPECT_EQ(p.pixels[7], 0);
}

// RLE packets may cross scan lines: one run of 3 over a 2 x 2 picture, then one raw pixel.
TEST(TgaReader, RlePacketsCrossScanLines) {
  std::string tga(18, '\0');
  tga[2] = 11;  // grey RLE
  tga[12] = 2;
  tga[14] = 2;
  tga[16] = 8;
  tga[17] = 0x20;  // top-left
  tga += std::string("\x82\x11\x00\x22", 4);
  Picture p = Decode(tga, keldora::DecodeTga);
  ASSERT_EQ(p.pixels.size(), 16u);
  EXPECT_EQ(p.Row(0)[0], 0x1111);
  EXPECT_EQ(p.Row(0)[4], 0x1111);
  EXPECT_EQ(p.Row(1)[0], 0x1111);
  EXPECT_EQ(p.Row(1)[4], 0x2222);
  tga.pop_back();  // the last pixel missing
  EXPECT_THROW(Decode(tga, keldora::DecodeTga), PictureError);
}

// TARGA has no signature: the header checks must turn other formats away.
TEST(TgaReader, OtherFormatsAreRefused) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  for (const char* out : {"a.png", "a.gif", "a.jpg", "a.ppm", "a.pgm", "a.pbm", "a.xpm", "a.xwd", "a.pcx", "a.tif",
                          "a.bmp", "a.psd"}) {
    SCOPED_TRACE(out);
    std::string bytes = Write(dir, TrueColour, false, out, {});
    EXPECT_THROW(Decode(bytes, keldora::DecodeTga), PictureError);
  }
}

// A file ImageMagick writes with `options`, and the reader it is for.
struct WrittenFile {
  const char* output;
  std::vector<std::string> options;
  testsupport::Decoder decode;
};

// In the three readers, damage must give PictureError, never a crash or a huge allocation.
TEST(BmpTgaPsdReaders, TruncatedFilesFail) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  const WrittenFile cases[] = {
      {"a.bmp", {"-type", "truecolor"}, keldora::DecodeBmp},
      {"a.bmp", {"-type", "palette"}, keldora::DecodeBmp},
      {"a.bmp", {"-type", "palette", "-compress", "RLE"}, keldora::DecodeBmp},
      {"a.tga", {"-type", "truecolor"}, keldora::DecodeTga},
      {"a.tga", {"-type", "palette", "-compress", "RLE"}, keldora::DecodeTga},
      {"a.psd", {"-type", "truecolor", "-compress", "None"}, keldora::DecodePsd},
      {"a.psd", {"-type", "truecolor", "-compress", "RLE"}, keldora::DecodePsd},
  };
  for (const WrittenFile& c : cases) {
    std::string bytes = Write(dir, Palette(200), false, c.output, c.options);
    SCOPED_TRACE(std::string(c.output) + " " + c.options.back());
    EXPECT_NO_THROW(Decode(bytes, c.decode));
    for (size_t keep : {size_t{0}, size_t{10}, size_t{30}, bytes.size() / 2, bytes.size() * 9 / 10})
      EXPECT_THROW(Decode(bytes.substr(0, keep), c.decode), PictureError) << "kept " << keep;
  }
}

// Headers that claim what the file cannot hold fail before any allocation.
TEST(BmpTgaPsdReaders, HostileHeadersFail) {
  auto bmp = [](int32_t w, int32_t h, uint16_t bpp, uint32_t compression, uint32_t colours) {
    std::string b = "BM" + std::string(12, '\0') + std::string(40, '\0') + std::string(64, '\x55');
    auto put = [&](size_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(w), 4);
    put(22, static_cast<uint32_t>(h), 4);
    put(26, 1, 2);
    put(28, bpp, 2);
    put(30, compression, 4);
    put(46, colours, 4);
    return b;
  };
  EXPECT_NO_THROW(Decode(bmp(4, 4, 24, 0, 0), keldora::DecodeBmp));  // the base case is sound
  const std::pair<const char*, std::string> bad[] = {
      {"negative width", bmp(-4, 4, 24, 0, 0)},
      {"zero height", bmp(4, 0, 24, 0, 0)},
      {"huge size", bmp(30000, 30000, 24, 0, 0)},
      {"huge palette", bmp(4, 4, 8, 0, 0x40000000)},
      {"bad depth", bmp(4, 4, 7, 0, 0)},
      {"RLE8 at 24 bits", bmp(4, 4, 24, 1, 0)},
      {"unknown compression", bmp(4, 4, 24, 9, 0)},
      {"RLE without end", bmp(1000, 1000, 8, 1, 0).substr(0, 54 + 1024 + 4)},
  };
  for (const auto& [what, bytes] : bad) EXPECT_THROW(Decode(bytes, keldora::DecodeBmp), PictureError) << what;

  std::string tga(18, '\0');
  tga[2] = 10;  // true-colour RLE, 65535 x 65535, a few bytes of data
  tga[12] = tga[13] = tga[14] = tga[15] = '\xff';
  tga[16] = 32;
  tga += std::string(64, '\xff');
  EXPECT_THROW(Decode(tga, keldora::DecodeTga), PictureError);

  std::string psd = std::string("8BPS\0\1", 6) + std::string(6, '\0') + std::string("\0\3", 2) +
                    std::string("\0\0\x75\x30\0\0\x75\x30\0\x08\0\x03", 12) + std::string(12, '\0') + "\0\1";
  EXPECT_THROW(Decode(psd, keldora::DecodePsd), PictureError);  // 30000 x 30000 RLE, no row table
  psd[16] = psd[20] = '\x76';
  psd[17] = psd[21] = 0;  // 30208 x 30208: beyond the version-1 limit
  EXPECT_THROW(Decode(psd, keldora::DecodePsd), PictureError);
}

// Random damage to good files: each attempt either loads or throws PictureError.
TEST(BmpTgaPsdReaders, RandomDamageNeverCrashes) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  const WrittenFile cases[] = {
      {"a.bmp", {"-type", "palette", "-compress", "RLE"}, keldora::DecodeBmp},
      {"a.bmp", {"-type", "truecolormatte"}, keldora::DecodeBmp},
      {"a.tga", {"-type", "palette", "-compress", "RLE"}, keldora::DecodeTga},
      {"a.tga", {"-type", "truecolor", "-compress", "RLE"}, keldora::DecodeTga},
      {"a.psd", {"-type", "truecolor", "-compress", "RLE"}, keldora::DecodePsd},
      {"a.psd", {"-type", "palette"}, keldora::DecodePsd},
  };
  std::mt19937 random(12345);
  const ConversionContext limits{uint64_t{64} << 20};  // a damaged size must not take the machine down
  for (const WrittenFile& c : cases) {
    std::string good = Write(dir, WithAlpha, true, c.output, c.options);
    int loaded = 0;
    for (int round = 0; round < 300; ++round) {
      std::string bytes = good;
      int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) {
        // Mostly in the headers, where damage does the most.
        size_t at = random() % 2 ? random() % std::min<size_t>(bytes.size(), 160) : random() % bytes.size();
        bytes[at] = static_cast<char>(random());
      }
      Picture p;
      try {
        c.decode(testsupport::Span(bytes), p, limits);
        ++loaded;
        EXPECT_EQ(p.pixels.size(), size_t(p.width) * size_t(p.height) * 4);
      } catch (const PictureError&) {
      }
    }
    RecordProperty(std::string(c.output) + "_loaded", loaded);
  }
}

// ---------------------------------------------------------------- corpus
// Pixels of corpus files; whether each file loads at all is test_corpus.cpp's walk.

// Files of one suite that store the same picture in different layouts decode alike.
TEST(BmpTgaPsdCorpusFamilies, SamePictureInEveryLayout) {
  std::string corpus = testsupport::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "picture corpus not present";
  struct Family {
    bool colourOnly;  // compare red, green and blue only
    std::vector<const char*> files;
  };
  const Family families[] = {
      {false, {"pillow/bmp/g/rgb24.bmp", "pillow/bmp/g/rgb32.bmp", "pillow/bmp/g/rgb32bf.bmp"}},
      {false,
       {"pillow/bmp/g/pal8.bmp", "pillow/bmp/g/pal8os2.bmp", "pillow/bmp/g/pal8rle.bmp", "pillow/bmp/g/pal8topdown.bmp",
        "pillow/bmp/g/pal8v5.bmp", "pillow/bmp/q/pal8os2v2.bmp"}},
      {false, {"pillow/bmp/g/pal4.bmp", "pillow/bmp/g/pal4rle.bmp"}},
      {false,
       {"gdk-pixbuf/test-images/reftests/tga/gtk-logo-32bpp-top-right.tga",
        "gdk-pixbuf/test-images/reftests/tga/gtk-logo-rle-32bpp-bottom-left.tga"}},
      {false,
       {"gdk-pixbuf/test-images/reftests/tga/gtk-logo-cmap-8bpp-top-left.tga",
        "gdk-pixbuf/test-images/reftests/tga/gtk-logo-cmap-rle-8bpp-top-right.tga"}},
      {true,
       {"pillow/tga/common/200x32_rgb_bl_raw.tga", "pillow/tga/common/200x32_rgb_tl_rle.tga",
        "pillow/tga/common/200x32_rgba_bl_raw.tga", "pillow/tga/common/200x32_rgba_tl_rle.tga"}},
      {false, {"pillow/tga/common/200x32_rgba_bl_raw.tga", "pillow/tga/common/200x32_rgba_tl_rle.tga"}},
      {false, {"pillow/tga/common/200x32_p_bl_raw.tga", "pillow/tga/common/200x32_p_tl_rle.tga"}},
      {true, {"pillow/tga/common/200x32_l_bl_raw.tga", "pillow/tga/common/200x32_la_tl_rle.tga"}},
      {true,
       {"image-rs/tga/testsuite/utc24.tga", "image-rs/tga/testsuite/ctc24.tga", "image-rs/tga/testsuite/utc32.tga",
        "image-rs/tga/testsuite/utc16.tga"}},
      {false, {"image-rs/tga/testsuite/ucm8.tga", "image-rs/tga/testsuite/ccm8.tga"}},
      {false, {"image-rs/tga/testsuite/ubw8.tga", "image-rs/tga/testsuite/cbw8.tga"}},
  };
  for (const Family& family : families) {
    Picture first;
    testsupport::LoadPicture(corpus + "/" + family.files[0], first);
    for (size_t i = 1; i < family.files.size(); ++i) {
      SCOPED_TRACE(family.files[i]);
      Picture other;
      testsupport::LoadPicture(corpus + "/" + family.files[i], other);
      ASSERT_EQ(other.width, first.width);
      ASSERT_EQ(other.height, first.height);
      size_t differing = 0;
      for (size_t k = 0; k < first.pixels.size(); ++k)
        if ((!family.colourOnly || k % 4 != 3) && first.pixels[k] != other.pixels[k]) ++differing;
      EXPECT_EQ(differing, 0u) << "against " << family.files[0];
    }
  }
}

// Pixels that RLE deltas skip are transparent black; the rest match the plain 4-bit file.
TEST(BmpTgaPsdCorpusFamilies, RleGapsAreTransparentBlack) {
  std::string corpus = testsupport::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "picture corpus not present";
  Picture plain, gaps;
  testsupport::LoadPicture(corpus + "/pillow/bmp/g/pal4.bmp", plain);
  testsupport::LoadPicture(corpus + "/pillow/bmp/q/pal4rletrns.bmp", gaps);
  ASSERT_EQ(plain.pixels.size(), gaps.pixels.size());
  size_t skipped = 0, differing = 0;
  for (size_t k = 0; k < gaps.pixels.size(); k += 4) {
    if (gaps.pixels[k + 3] == 0) {
      ++skipped;
      EXPECT_EQ(gaps.pixels[k] | gaps.pixels[k + 1] | gaps.pixels[k + 2], 0);
    } else {
      EXPECT_EQ(gaps.pixels[k + 3], 65535);
      differing += !std::equal(&gaps.pixels[k], &gaps.pixels[k + 4], &plain.pixels[k]);
    }
  }
  EXPECT_GT(skipped, 0u);
  EXPECT_EQ(differing, 0u);
}

}  // namespace
