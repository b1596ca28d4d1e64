// The PNG, TIFF and GIF readers on files ImageMagick writes from known samples,
// on damaged and oversized files, and from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <zlib.h>

#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/Readers.h"

using keldora::ByteSpan;
using testsupport::LoadPicture;
using keldora::Picture;
using keldora::PictureError;
using keldora::ConversionContext;

namespace {

// 35 pixels keep the all-pairs pixel search in the orientation test small, at 35 x 35 comparisons
// per picture.
constexpr int kW = 7, kH = 5;  // odd, so rows are neither byte- nor interlace-aligned

// Each source has a sample formula in Expected and a raw layout, chosen in WriteRaw from IsGrey,
// Is16 and HasAlpha.
enum class Source { Rgb8, Rgba8, BinaryAlpha8, Grey8, Grey2Levels, Bilevel, Rgb16, Rgba16, Grey16 };

// The samples of each source, as 16-bit RGBA the reader must deliver.
uint16_t Expected(Source s, int x, int y, int c) {
  // Each 8-bit channel comes from a small linear formula masked to a byte. For example, x = 2 and
  // y = 1 give r8 = 85, g8 = 80 and b8 = 131.
  const uint32_t r8 = (x * 37 + y * 11) & 255, g8 = (x * 5 + y * 53 + 17) & 255, b8 = (x * x * 7 + y * 3 + 100) & 255;
  const uint32_t r16 = (x * 9001 + y * 1234 + 77) & 0xffff, g16 = (x * 321 + y * 12345 + 4321) & 0xffff,
                 b16 = (x * x * 2001 + y * 777 + 9) & 0xffff;
  switch (s) {
    case Source::Rgb8:
      // Multiplying by 257 widens 255 to exactly 65535; channel 3 is opaque.
      return static_cast<uint16_t>(c == 3 ? 65535 : (c == 0 ? r8 : c == 1 ? g8 : b8) * 257);
    case Source::Rgba8:
      return static_cast<uint16_t>((c == 0 ? r8 : c == 1 ? g8 : c == 2 ? b8 : (x * 30 + y * 7 + 20) & 255) * 257);
    case Source::BinaryAlpha8:
      // Pixels where (x + y) is a multiple of 3, such as (0, 0) and (1, 2), are fully transparent;
      // all others are opaque.
      return static_cast<uint16_t>(c == 3 ? ((x + y) % 3 == 0 ? 0 : 65535) : (c == 0 ? r8 : c == 1 ? g8 : b8) * 257);
    case Source::Grey8:
      return static_cast<uint16_t>(c == 3 ? 65535 : ((x * 41 + y * 13) & 255) * 257);
    case Source::Grey2Levels:
      // Four levels widen exactly: 0, 21845, 43690 and 65535.
      return static_cast<uint16_t>(c == 3 ? 65535 : ((x + 2 * y) % 4) * 21845);
    case Source::Bilevel:
      return static_cast<uint16_t>(c == 3 ? 65535 : ((x * 3 + y) % 2) * 65535);
    case Source::Rgb16:
      return static_cast<uint16_t>(c == 3 ? 65535 : c == 0 ? r16 : c == 1 ? g16 : b16);
    case Source::Rgba16:
      return static_cast<uint16_t>(c == 0 ? r16 : c == 1 ? g16 : c == 2 ? b16 : (x * 7777 + y * 999 + 5) & 0xffff);
    case Source::Grey16:
      return static_cast<uint16_t>(c == 3 ? 65535 : (x * 8191 + y * 3001 + 258) & 0xffff);
  }
  // Reached only for a value outside the enum.
  return 0;
}

bool IsGrey(Source s) {
  return s == Source::Grey8 || s == Source::Grey2Levels || s == Source::Bilevel || s == Source::Grey16;
}
bool Is16(Source s) { return s == Source::Rgb16 || s == Source::Rgba16 || s == Source::Grey16; }
bool HasAlpha(Source s) { return s == Source::Rgba8 || s == Source::BinaryAlpha8 || s == Source::Rgba16; }

// The source as a raw ImageMagick input file; returns the input argument for convert.
std::string WriteRaw(Source s, const std::string& path) {
  const int channels = IsGrey(s) ? 1 : HasAlpha(s) ? 4 : 3;
  std::string bytes;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < channels; ++c) {
        // The grey formulas do not depend on c except for alpha, so channel 0 stands for the
        // single grey sample.
        const uint16_t v = Expected(s, x, y, channels == 1 ? 0 : c);
        // 16-bit samples are written high byte first. For 8-bit sources the high byte of v is the
        // stored byte: a 2-bit level of 2 gives v = 43690, whose high byte is 170.
        if (Is16(s)) bytes += static_cast<char>(v >> 8);
        bytes += static_cast<char>(Is16(s) ? v & 0xff : v >> 8);
      }
  testsupport::WriteFile(path, bytes);
  const std::string kind = channels == 1 ? "gray" : channels == 4 ? "rgba" : "rgb";
  // -endian MSB matches the byte order written above, and -depth matches the sample width.
  return "-size " + std::to_string(kW) + "x" + std::to_string(kH) + " -depth " + (Is16(s) ? "16" : "8") +
         " -endian MSB " + kind + ":" + path;
}

struct Case {
  const char* name;
  Source source;
  const char* options;  // ImageMagick output options
  const char* output;   // convert output argument; the file name's extension picks our reader
  bool checkHiddenColour = true;  // false where the writer may recolour fully transparent pixels
};

class ReaderOnMagickFile : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderOnMagickFile, DeliversTheSamples) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const Case& c = GetParam();
  testsupport::TempDir tmp;
  // The raw input is written before convert runs; WriteRaw returns only the arguments that
  // describe it.
  const std::string input = WriteRaw(c.source, tmp / "in.raw");
  std::string out = c.output;
  // For "png24:a.png", file becomes tmp/a.png and out becomes "png24:" followed by that path,
  // which keeps ImageMagick's format prefix.
  const std::string file = tmp / out.substr(out.find(':') + 1);
  out = out.substr(0, out.find(':') + 1) + file;
  ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " " + input + " " + c.options + " '" + out + "'"), 0);

  Picture p;
  // The file's extension picks the reader.
  testsupport::LoadPicture(file, p);
  ASSERT_EQ(p.width, kW);
  ASSERT_EQ(p.height, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint16_t* px = p.Row(y) + x * 4;
      // A pixel counts as hidden when its expected alpha is 0.
      const bool hidden = Expected(c.source, x, y, 3) == 0;
      for (int ch = 0; ch < 4; ++ch) {
        // Colour is skipped only for hidden pixels, and only in cases that allow the writer to
        // recolour them; alpha is always checked.
        if (hidden && ch < 3 && !c.checkHiddenColour) continue;
        ASSERT_EQ(px[ch], Expected(c.source, x, y, ch)) << c.name << " at (" << x << ", " << y << ") channel " << ch;
      }
    }
}

// The Rgb8 pattern has at most 35 colours, well under the 256 a palette can hold, so the palette
// PNG, TIFF and GIF cases can still be compared exactly.
INSTANTIATE_TEST_SUITE_P(
    Files, ReaderOnMagickFile,
    ::testing::Values(
        Case{"PngRgb8", Source::Rgb8, "", "png24:a.png"},
        Case{"PngRgba8", Source::Rgba8, "", "png32:a.png"},
        Case{"PngRgb16", Source::Rgb16, "", "png48:a.png"},
        Case{"PngRgba16", Source::Rgba16, "", "png64:a.png"},
        Case{"PngGrey8", Source::Grey8, "-define png:color-type=0 -define png:bit-depth=8", "png:a.png"},
        Case{"PngGrey16", Source::Grey16, "-define png:color-type=0 -define png:bit-depth=16", "png:a.png"},
        Case{"PngGrey2Bit", Source::Grey2Levels, "-define png:color-type=0 -define png:bit-depth=2", "png:a.png"},
        Case{"PngGrey1Bit", Source::Bilevel, "-define png:color-type=0 -define png:bit-depth=1", "png:a.png"},
        Case{"PngPalette", Source::Rgb8, "", "png8:a.png"},
        Case{"PngPaletteTrns", Source::BinaryAlpha8, "", "png8:a.png", false},
        Case{"PngInterlaced8", Source::Rgba8, "-interlace PNG", "png32:a.png"},
        Case{"PngInterlaced16", Source::Rgb16, "-interlace PNG", "png48:a.png"},
        Case{"TiffNone", Source::Rgb8, "-compress None", "tiff:a.tif"},
        Case{"TiffLzw", Source::Rgb8, "-compress LZW", "tiff:a.tif"},
        Case{"TiffDeflate", Source::Rgb8, "-compress Zip", "tiff:a.tiff"},
        Case{"TiffPackbits", Source::Rgb8, "-compress RLE", "tiff:a.tif"},
        Case{"TiffUnassociatedAlpha", Source::Rgba8, "-define tiff:alpha=unassociated -compress LZW", "tiff:a.tif"},
        Case{"TiffRgb16", Source::Rgb16, "-compress Zip", "tiff:a.tif"},
        Case{"TiffRgba16", Source::Rgba16, "-define tiff:alpha=unassociated -compress LZW", "tiff:a.tif"},
        Case{"TiffGrey16", Source::Grey16, "-compress LZW", "tiff:a.tif"},
        Case{"TiffGrey8", Source::Grey8, "", "tiff:a.tif"},
        Case{"TiffBilevelG4", Source::Bilevel, "-type Bilevel -compress Group4", "tiff:a.tif"},
        Case{"TiffPalette", Source::Rgb8, "-type Palette", "tiff:a.tif"},
        Case{"TiffTiled", Source::Rgb8, "-define tiff:tile-geometry=16x16", "tiff:a.tif"},
        Case{"TiffPlanar16", Source::Rgb16, "-interlace Plane -compress Zip", "tiff:a.tif"},
        Case{"Gif", Source::Rgb8, "", "gif:a.gif"},
        Case{"GifTransparent", Source::BinaryAlpha8, "", "gif:a.gif", false},
        Case{"GifInterlaced", Source::Rgb8, "-interlace GIF", "gif:a.gif"}),
    [](const auto& info) { return std::string(info.param.name); });

// ImageMagick's own upright rendering of a file, as 16-bit RGBA.
std::vector<uint16_t> MagickUpright(const std::string& path) {
  // A failed convert returns an empty vector, which then fails the equality check instead of
  // stopping the test.
  testsupport::TempDir tmp;
  const std::string out = tmp / "out.rgba";
  if (testsupport::Shell(testsupport::ConvertTool() + " '" + path + "' -auto-orient -alpha on -depth 16 -endian MSB rgba:'" +
                         out + "'") != 0)
    return {};
  const std::string b = testsupport::ReadFile(out);
  // Two bytes make each 16-bit sample, read high byte first because of -endian MSB.
  std::vector<uint16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<uint16_t>(static_cast<uint8_t>(b[2 * i]) << 8 | static_cast<uint8_t>(b[2 * i + 1]));
  return v;
}

// Every Orientation value on our own sample path (LZW RGB) against ImageMagick's
// independent turn, and on libtiff's renderer (CIE Lab): there each turned picture
// must hold the unturned rendering's pixels where the sample path put the same
// source pixel. (ImageMagick turns JPEG-in-TIFF twice, so it is no reference for
// the renderer; the source's pixels are all different, so each one can be traced.)
TEST(TiffOrientation, AllEightValuesOnBothPaths) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  // Indexed by the TIFF Orientation value 1 to 8; entry 0 is unused.
  static const char* kNames[9] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                  "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
  testsupport::TempDir tmp;
  const std::string input = WriteRaw(Source::Rgb8, tmp / "in.raw");
  // Filled when o is 1, which is the first pass, so every later orientation has the unturned
  // pictures to compare against.
  Picture direct1, rendered1;
  for (int o = 1; o <= 8; ++o) {
    // Each orientation is written twice: RGB goes through the sample path, CIE Lab through
    // libtiff's renderer.
    const std::string rgb = tmp / ("rgb" + std::to_string(o) + ".tif");
    const std::string lab = tmp / ("lab" + std::to_string(o) + ".tif");
    const std::string orient = std::string(" -orient ") + kNames[o] + " ";
    ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " " + input + " -compress LZW" + orient + "'" + rgb + "'"), 0);
    ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " " + input + " -colorspace Lab -compress LZW" + orient +
                                 "'" + lab + "'"),
              0);
    Picture direct, rendered;
    testsupport::LoadPicture(rgb, direct);
    testsupport::LoadPicture(lab, rendered);
    // Values 5 to 8 swap the axes, which makes the turned picture 5 wide and 7 high.
    EXPECT_EQ(direct.width, o >= 5 ? kH : kW) << o;
    EXPECT_EQ(direct.height, o >= 5 ? kW : kH) << o;
    EXPECT_TRUE(direct.pixels == MagickUpright(rgb)) << "RGB orientation " << o;
    ASSERT_EQ(rendered.width, direct.width) << o;
    ASSERT_EQ(rendered.height, direct.height) << o;
    if (o == 1) {
      direct1 = direct;
      rendered1 = rendered;
    }
    int misplaced = 0;
    // For each turned pixel, finds the one pixel of the unturned RGB picture with the same
    // samples. The Lab picture must then hold, at that position, what its unturned rendering held
    // at the matching source position.
    for (size_t i = 0; i < direct.pixels.size() / 4; ++i) {
      size_t from = 0, matches = 0;
      for (size_t j = 0; j < direct1.pixels.size() / 4; ++j)
        if (std::equal(&direct.pixels[i * 4], &direct.pixels[i * 4 + 4], &direct1.pixels[j * 4])) from = j, ++matches;
      // A repeated source colour would make the position ambiguous, so each pixel must match
      // exactly one.
      ASSERT_EQ(matches, 1u) << "source pixels must be unique";
      if (!std::equal(&rendered.pixels[i * 4], &rendered.pixels[i * 4 + 4], &rendered1.pixels[from * 4])) ++misplaced;
    }
    EXPECT_EQ(misplaced, 0) << "Lab orientation " << o;
  }
}

// The exit status of convert is ignored, so a failed conversion shows up later as a missing or
// unreadable file.
std::string MagickFile(const std::string& dir, Source s, const std::string& options, const std::string& output) {
  const std::string input = WriteRaw(s, dir + "/in.raw");
  const std::string file = dir + "/" + output.substr(output.find(':') + 1);
  testsupport::Shell(testsupport::ConvertTool() + " " + input + " " + options + " '" +
                     output.substr(0, output.find(':') + 1) + file + "'");
  return file;
}

// chunkStart is the chunk's length field. The CRC covers the type and the data (length + 4 bytes)
// and is written high byte first right after the data. For IHDR, chunkStart 8 and length 13 cover
// bytes 12 to 28 and store the CRC at bytes 29 to 32.
void Crc(std::string& png, size_t chunkStart, size_t length) {
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(png.data() + chunkStart + 4), static_cast<uInt>(length + 4)));
  for (int i = 0; i < 4; ++i) png[chunkStart + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
}

// Damaged and oversized files fail with PictureError; none crashes.
TEST(ReaderFailures, DamagedAndOversizedFilesFailCleanly) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir tmp;
  // Resized to 300 x 300, so each file is large enough for the limit and truncation checks below.
  const std::string png = MagickFile(tmp.path(), Source::Rgb8, "-resize 300x300!", "png24:big.png");
  const std::string tif = MagickFile(tmp.path(), Source::Rgb8, "-resize 300x300! -compress LZW", "tiff:big.tif");
  const std::string gif = MagickFile(tmp.path(), Source::Rgb8, "-resize 300x300!", "gif:big.gif");
  for (const std::string& file : {png, tif, gif}) {
    Picture p;
    // Each decodes under the default limit ...
    ASSERT_NO_THROW(testsupport::LoadPicture(file, p)) << file;
    // ... but not under one that its 300 x 300 pixels exceed.
    EXPECT_THROW(testsupport::LoadPicture(file, p, ConversionContext{300 * 300 * 8 - 1}), PictureError) << file;
    // Cut short in the picture data.
    const std::string bytes = testsupport::ReadFile(file);
    // cut_ keeps the original extension, so the same reader is chosen.
    const std::string cut = tmp / ("cut_" + file.substr(file.rfind('/') + 1));
    testsupport::WriteFile(cut, bytes.substr(0, bytes.size() / 2));
    EXPECT_THROW(testsupport::LoadPicture(cut, p), PictureError) << cut;
    // Only the signature.
    const std::string stub = tmp / ("stub_" + file.substr(file.rfind('/') + 1));
    // Eight bytes hold the whole PNG signature, the 6-byte GIF signature plus two bytes, and the
    // 8-byte TIFF header.
    testsupport::WriteFile(stub, bytes.substr(0, 8));
    EXPECT_THROW(testsupport::LoadPicture(stub, p), PictureError) << stub;
  }

  // A PNG header claiming 100000 x 100000 pixels over the same small data: refused
  // by the memory limit before anything of that size is allocated.
  std::string huge = testsupport::ReadFile(png);
  // Bytes 16 to 23 are the IHDR width and height, which follow the 8-byte signature, the 4-byte
  // length and the 4-byte type.
  for (size_t i = 0; i < 8; ++i) huge[16 + i] = "\x00\x01\x86\xa0\x00\x01\x86\xa0"[i];
  // The checksum is recomputed so that it stays valid and the refusal must come from the size.
  Crc(huge, 8, 13);
  testsupport::WriteFile(tmp / "huge.png", huge);
  Picture p;
  // At 8 bytes per pixel the header claims 80 billion bytes, far beyond the 1 GiB limit.
  EXPECT_THROW(testsupport::LoadPicture(tmp / "huge.png", p, ConversionContext{uint64_t{1} << 30}), PictureError);
}

TEST(ReaderChecks, Signatures) {
  // Takes an explicit length, so embedded NUL bytes count as part of the signature.
  auto bytes = [](const char* s, size_t n) { return ByteSpan(reinterpret_cast<const uint8_t*>(s), n); };
  EXPECT_TRUE(keldora::CheckPng(bytes("\x89PNG\r\n\x1a\n", 8)));
  EXPECT_FALSE(keldora::CheckPng(bytes("\x89PNG\r\n\x1a", 7)));
  EXPECT_FALSE(keldora::CheckPng(bytes("\x89PNG\n\x1a\n\n", 8)));
  EXPECT_TRUE(keldora::CheckTiff(bytes("II*\0", 4)));
  EXPECT_TRUE(keldora::CheckTiff(bytes("MM\0*", 4)));
  // The + variants, with 43 in place of 42, are BigTIFF headers and are accepted too.
  EXPECT_TRUE(keldora::CheckTiff(bytes("II+\0", 4)));
  EXPECT_TRUE(keldora::CheckTiff(bytes("MM\0+", 4)));
  // A big-endian marker followed by a little-endian 42 is rejected.
  EXPECT_FALSE(keldora::CheckTiff(bytes("MM*\0", 4)));
  EXPECT_FALSE(keldora::CheckTiff(bytes("II*", 3)));
  EXPECT_TRUE(keldora::CheckGif(bytes("GIF87a", 6)));
  EXPECT_TRUE(keldora::CheckGif(bytes("GIF89a", 6)));
  EXPECT_FALSE(keldora::CheckGif(bytes("GIF88a", 6)));
  EXPECT_FALSE(keldora::CheckGif(bytes("GIF8", 4)));
}

// A GIF whose first frame covers only part of the logical screen: the rest is
// transparent black.
TEST(GifReader, FrameSmallerThanTheScreen) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir tmp;
  // The logical screen is 12 x 9, with the 7 x 5 frame placed at offset (3, 2).
  const std::string file = MagickFile(tmp.path(), Source::Rgb8, "-repage 12x9+3+2", "gif:framed.gif");
  Picture p;
  testsupport::LoadPicture(file, p);
  ASSERT_EQ(p.width, 12);
  ASSERT_EQ(p.height, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      // Inside the frame the samples are those of source pixel (x - 3, y - 2); outside it all four
      // channels, alpha included, are 0.
      const bool inside = x >= 3 && x < 3 + kW && y >= 2 && y < 2 + kH;
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(p.Row(y)[x * 4 + c], inside ? Expected(Source::Rgb8, x - 3, y - 2, c) : 0)
            << "(" << x << ", " << y << ") channel " << c;
    }
}

// Decoders keep their error state per handle: good and damaged files decoded on
// several threads at once give exactly what they give one at a time.
TEST(ReaderThreads, ConcurrentLoadsAgreeWithSequentialOnes) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir tmp;
  // Good files sit at even indices, each followed by its cut copy.
  std::vector<std::string> files;
  for (auto [source, options, output] :
       {std::tuple{Source::Rgba16, "-resize 64x64!", "png64:a.png"}, std::tuple{Source::Rgb8, "-resize 64x64! -compress JPEG", "tiff:b.tif"},
        std::tuple{Source::Rgb16, "-resize 64x64! -compress LZW", "tiff:c.tif"},
        std::tuple{Source::BinaryAlpha8, "-resize 64x64!", "gif:d.gif"}}) {
    const std::string out = output;
    // Each file gets its own subdirectory, named by the first letter of the output (a, b, c or d),
    // because MagickFile writes in.raw into the directory it is given.
    const std::string sub = tmp / out.substr(out.find(':') + 1, 1);
    testsupport::Shell("mkdir -p '" + sub + "'");
    const std::string file = MagickFile(sub, source, options, output);
    files.push_back(file);
    const std::string bytes = testsupport::ReadFile(file);
    // The original extension is kept at the end, so a.png becomes a.png.cut.png and goes to the
    // same reader.
    const std::string cut = file + ".cut" + file.substr(file.rfind('.'));
    testsupport::WriteFile(cut, bytes.substr(0, bytes.size() * 2 / 3));
    files.push_back(cut);
  }
  struct Result {
    bool ok = false;
    keldora::PixelVector pixels;
  };
  // A PictureError gives ok = false with empty pixels; any other exception escapes and fails the
  // test.
  auto load = [](const std::string& f) {
    Result r;
    try {
      Picture p;
      testsupport::LoadPicture(f, p);
      r.ok = true;
      r.pixels = std::move(p.pixels);
    } catch (const PictureError&) {
    }
    return r;
  };
  std::vector<Result> expected;
  // The results of a single-threaded run are the baseline that every thread must reproduce.
  for (const auto& f : files) expected.push_back(load(f));
  for (size_t i = 0; i < files.size(); i += 2) {
    EXPECT_TRUE(expected[i].ok) << files[i];
    EXPECT_FALSE(expected[i + 1].ok) << files[i + 1];
  }
  // Each thread increments only its own element, so the counters need no locking.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round)
        for (size_t i = 0; i < files.size(); ++i) {
          // Shifting by t starts each thread on a different file: for t = 2 and i = 0, thread 2
          // begins with file 2.
          const size_t k = (i + static_cast<size_t>(t)) % files.size();
          const Result r = load(files[k]);
          // A cut file must fail again, and a good file must give identical pixels.
          if (r.ok != expected[k].ok || r.pixels != expected[k].pixels) ++mismatches[t];
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
