// The JPEG reader and writer against libjpeg-turbo's own command-line tools,
// the Exif orientation, and the ways a JPEG can be damaged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JpegTestTools.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/ExifOrientation.h"
#include "pictures/JpegEncoder.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/Readers.h"

namespace keldora {
namespace {

using jpegtest::ExifBlock;
using jpegtest::WithExif;

using jpegtest::Rgb8;
using testsupport::TempDir;

// The limit every decode here uses unless a test passes its own: 2^31, far above the 1800 x 1200
// corpus photos, which take 17,280,000 bytes at 8 bytes a pixel.
const ConversionContext kLimits{uint64_t{1} << 31};

using testsupport::Span;

// Decodes JPEG bytes held in memory through the JPEG reader itself, so no file or format detection
// is involved.
Picture Decode(const std::string& jpeg, const ConversionContext& limits = kLimits) {
  return testsupport::Decode(jpeg, OpenJpeg, limits);
}

// What our reader must give for a JPEG: djpeg's fast-IDCT pixels times 256, opaque.
void ExpectDecodesLikeDjpeg(const std::string& path) {
  Picture ours;
  testsupport::LoadPicture(path, ours, kLimits);
  Rgb8 ref = jpegtest::DjpegFast(path);
  ASSERT_EQ(ours.width, ref.width) << path;
  ASSERT_EQ(ours.height, ref.height) << path;
  // Mismatches are counted rather than asserted one by one, so a wrong picture gives one failure
  // instead of thousands; each 8-bit sample must come out exactly times 256 (200 becomes 51200),
  // and alpha must be 65535.
  size_t mismatches = 0;
  // ref holds 3 bytes a pixel and ours 4 16-bit values a pixel, so the loop runs over the pixel
  // count and indexes each buffer by its own stride.
  for (size_t i = 0; i < ref.rgb.size() / 3; ++i) {
    for (int c = 0; c < 3; ++c) mismatches += ours.pixels[i * 4 + c] != ref.rgb[i * 3 + c] * 256;
    mismatches += ours.pixels[i * 4 + 3] != 65535;
  }
  EXPECT_EQ(mismatches, 0u) << path;
}

// ---- Exif ----

TEST(ExifOrientation, ReadsTheTagAndIgnoresWhatItCannotRead) {
  // The first argument picks little-endian byte order and the second the entry type, 3 for SHORT;
  // the last is the orientation value.
  const std::string good = ExifBlock(true, 3, 6);
  struct Case { const char* what; std::string block; int expected; };
  const Case cases[] = {
      {"little-endian 6", good, 6},
      {"big-endian 8", ExifBlock(false, 3, 8), 8},
      {"after another tag", ExifBlock(false, 3, 3, 2), 3},
      {"as LONG", ExifBlock(true, 4, 5), 5},
      {"value 0", ExifBlock(true, 3, 0), 1},
      {"value 9", ExifBlock(false, 3, 9), 1},
      {"wrong type", ExifBlock(true, 2, 6), 1},
      {"cut inside the entry", good.substr(0, good.size() - 10), 1},
      {"cut after the header", good.substr(0, 14), 1},
      {"bad byte order", "Exif\0\0XX" + good.substr(8), 1},
      {"IFD beyond the end", std::string("Exif\0\0II\x2A\0\xFF\xFF\0\0", 14) + "\x01\x00", 1},
      {"not Exif", "Exig" + good.substr(4), 1},
      {"empty", "", 1},
  };
  // Every case the reader cannot use, such as an out-of-range value, a wrong type or a block cut
  // at 14 bytes (6 for the Exif header, 8 for the TIFF header), must give 1, upright.
  for (const Case& c : cases) EXPECT_EQ(ExifOrientation(Span(c.block)), c.expected) << c.what;
}

// ---- reading ----

TEST(JpegReader, ContentCheckWantsTheStartOfImageMarker) {
  // The check needs the third byte 0xFF as well, so two bytes of start of image alone are refused.
  EXPECT_TRUE(CheckJpeg(Span(std::string("\xFF\xD8\xFF\xE0", 4))));
  EXPECT_FALSE(CheckJpeg(Span(std::string("\xFF\xD8\x00\xE0", 4))));
  EXPECT_FALSE(CheckJpeg(Span(std::string("\x89PNG\r\n", 6))));
  EXPECT_FALSE(CheckJpeg(Span(std::string("\xFF\xD8", 2))));
}

// 37 x 23 fills no whole 8 x 8 or 16 x 16 block, so every variant also exercises partial blocks at
// the right and bottom edges; the names also vary the extension.
TEST(JpegReader, PixelsAreTheFastIdctSamplesTimes256) {
  TempDir dir;
  const Rgb8 pattern = jpegtest::Pattern(37, 23);
  struct Variant { const char* name; std::vector<std::string> args; };
  const Variant variants[] = {
      {"420.jpg", {}},
      {"444.jpg", {"-sample", "1x1"}},
      {"422.JPG", {"-sample", "2x1"}},
      {"grey.jpeg", {"-grayscale"}},
      {"restarts.jpg", {"-restart", "1"}},
  };
  // The PPM is written once, and each variant runs cjpeg at quality 85 with its own extra
  // arguments.
  testsupport::WriteFile(dir / "in.ppm", jpegtest::PpmBytes(pattern));
  for (const Variant& v : variants) {
    std::vector<std::string> argv = {"/usr/bin/cjpeg", "-quality", "85"};
    argv.insert(argv.end(), v.args.begin(), v.args.end());
    argv.push_back(dir / "in.ppm");
    testsupport::WriteFile(dir / v.name, jpegtest::Tool(argv));
    ExpectDecodesLikeDjpeg(dir / v.name);
  }
}

TEST(JpegReader, GreyGivesEqualChannels) {
  TempDir dir;
  testsupport::WriteFile(dir / "in.ppm", jpegtest::PpmBytes(jpegtest::Pattern(16, 16)));
  Picture p = Decode(jpegtest::Tool({"/usr/bin/cjpeg", "-grayscale", dir / "in.ppm"}));
  bool anyNonZero = false;
  for (size_t i = 0; i < p.pixels.size(); i += 4) {
    ASSERT_EQ(p.pixels[i], p.pixels[i + 1]);
    ASSERT_EQ(p.pixels[i], p.pixels[i + 2]);
    // A grey sample is an 8-bit value times 256, so its low byte is zero; anyNonZero keeps an
    // all-black result from passing.
    ASSERT_EQ(p.pixels[i] & 0xFF, 0);
    anyNonZero |= p.pixels[i] != 0;
  }
  EXPECT_TRUE(anyNonZero);
}

// A flat 16 x 16 CMYK JPEG at quality 100, with or without the Adobe marker.
std::string CmykJpeg(const uint8_t cmyk[4], bool adobe) {
  // The callback gets the row index and fills every pixel of that row with the same four ink
  // values.
  return jpegtest::CmykJpeg(16, 16, JCS_CMYK, adobe, 100, [&](int, uint8_t* row) {
    for (int x = 0; x < 16; ++x) std::copy(cmyk, cmyk + 4, &row[x * 4]);
  });
}

TEST(JpegReader, CmykIsInvertedWhenAdobeWroteIt) {
  // Orange (255, 128, 0) as plain ink amounts, and as Adobe's inverted values.
  const uint8_t plain[4] = {0, 127, 255, 0};
  // Adobe stores 255 minus each ink amount: 255 - 0, 255 - 127, 255 - 255, 255 - 0 gives these
  // values, and both files must decode to R = 255 - C, G = 255 - M, B = 255 - Y, that is 255, 128,
  // 0.
  const uint8_t inverted[4] = {255, 128, 0, 255};
  for (const auto& [cmyk, adobe] : {std::pair{plain, false}, std::pair{inverted, true}}) {
    Picture p = Decode(CmykJpeg(cmyk, adobe));
    ASSERT_EQ(p.width, 16);
    // The centre pixel at column 8 of row 8, each pixel taking four 16-bit values; compared on the
    // high byte within 2 to allow for compression.
    const uint16_t* px = p.Row(8) + 8 * 4;
    EXPECT_NEAR(px[0] >> 8, 255, 2) << adobe;
    EXPECT_NEAR(px[1] >> 8, 128, 2) << adobe;
    EXPECT_NEAR(px[2] >> 8, 0, 2) << adobe;
    EXPECT_EQ(px[3], 65535);
  }
}

TEST(JpegReader, AdobeCmykAndYcckMatchDjpeg) {
  // djpeg turns CMYK into RGB the Adobe way, the same rule as ours for these files.
  TempDir dir;
  // The file made here is named ycck.jpg and is a 40 x 24 red-to-blue gradient in CMYK; its check
  // runs before any skip for a missing corpus.
  ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " -size 40x24 gradient:red-blue -colorspace CMYK " +
                               (dir / "ycck.jpg")),
            0);
  ExpectDecodesLikeDjpeg(dir / "ycck.jpg");
  const std::string corpus = testsupport::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no picture corpus beside this checkout";
  for (const char* f : {"jpeg-decoder/reftest/images/mozilla/jpg-cmyk-1.jpg", "jpeg-decoder/reftest/images/ycck.jpg",
                        "pillow/pil_sample_cmyk.jpg"})
    ExpectDecodesLikeDjpeg(corpus + "/" + f);
}

TEST(JpegReader, ExifOrientationIsApplied) {
  TempDir dir;
  testsupport::WriteFile(dir / "in.ppm", jpegtest::PpmBytes(jpegtest::Pattern(24, 16)));
  const std::string stored = jpegtest::Tool({"/usr/bin/cjpeg", "-quality", "90", dir / "in.ppm"});
  const Picture s = Decode(stored);
  // Packs red in the low bits and blue from bit 16 up, so one comparison checks two channels of a
  // stored pixel.
  auto at = [&](int c, int r) { return s.Row(r)[c * 4] | uint64_t(s.Row(r)[c * 4 + 2]) << 16; };
  // For each upright pixel (x, y), the stored column and row it shows.
  struct Turn { int orientation; bool swaps; int (*col)(int, int, int, int); int (*row)(int, int, int, int); };
  // Each entry maps an upright (x, y) to the stored column and row, given the stored 24 x 16 size;
  // for orientation 6, upright (0, 0) shows stored column 0, row 15, the stored bottom-left
  // corner.
  const Turn turns[] = {
      {1, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int) { return y; }},
      {2, false, [](int x, int, int w, int) { return w - 1 - x; }, [](int, int y, int, int) { return y; }},
      {3, false, [](int x, int, int w, int) { return w - 1 - x; }, [](int, int y, int, int h) { return h - 1 - y; }},
      {4, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int h) { return h - 1 - y; }},
      {5, true, [](int, int y, int, int) { return y; }, [](int x, int, int, int) { return x; }},
      {6, true, [](int, int y, int, int) { return y; }, [](int x, int, int, int h) { return h - 1 - x; }},
      {7, true, [](int, int y, int w, int) { return w - 1 - y; }, [](int x, int, int, int h) { return h - 1 - x; }},
      {8, true, [](int, int y, int w, int) { return w - 1 - y; }, [](int x, int, int, int) { return x; }},
  };
  for (const Turn& t : turns) {
    const Picture u = Decode(WithExif(stored, t.orientation));
    // Orientations 5 to 8 swap the axes, so the upright picture is 16 x 24.
    ASSERT_EQ(u.width, t.swaps ? 16 : 24) << t.orientation;
    ASSERT_EQ(u.height, t.swaps ? 24 : 16) << t.orientation;
    for (int y = 0; y < u.height; ++y)
      for (int x = 0; x < u.width; ++x)
        ASSERT_EQ(u.Row(y)[x * 4] | uint64_t(u.Row(y)[x * 4 + 2]) << 16, at(t.col(x, y, 24, 16), t.row(x, y, 24, 16)))
            << "orientation " << t.orientation << " at " << x << "," << y;
  }
  // A broken Exif block is ignored, not fatal.
  const std::string broken = WithExif(stored, 6);
  std::string cut = broken;
  // With the Exif segment right after start of image, byte 16 is where the IFD offset sits: 2 for
  // start of image, 4 for marker and length, 6 for the Exif header, 4 for byte order and 42; a
  // width of 24 shows the orientation was dropped.
  cut.replace(6 + 6 + 4, 4, "\0\0\x7F\xFF", 4);  // IFD offset far outside the block
  EXPECT_EQ(Decode(cut).width, 24);
}

TEST(JpegReader, CorpusPhotosComeOutUpright) {
  const std::string corpus = testsupport::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no picture corpus beside this checkout";
  const std::string dir = corpus + "/exif-orientation-examples/";
  Picture upright;
  testsupport::LoadPicture(dir + "Landscape_1.jpg", upright);
  ASSERT_EQ(upright.width, 1800);
  ASSERT_EQ(upright.height, 1200);
  for (int o = 2; o <= 8; ++o) {
    Picture p;
    testsupport::LoadPicture(dir + "Landscape_" + std::to_string(o) + ".jpg", p);
    ASSERT_EQ(p.width, 1800) << o;
    ASSERT_EQ(p.height, 1200) << o;
    // Each was made from the same photo, turned and recompressed: close, not equal.
    double diff = 0;
    // Only the red high byte of each pixel is compared; the mean difference must stay under 8 of
    // 255.
    for (size_t i = 0; i < p.pixels.size(); i += 4) diff += std::abs(int(p.pixels[i] >> 8) - int(upright.pixels[i] >> 8));
    EXPECT_LT(diff / (1800.0 * 1200), 8.0) << "Landscape_" << o;
  }
  Picture portrait;
  testsupport::LoadPicture(dir + "Portrait_6.jpg", portrait);
  EXPECT_EQ(portrait.width, 1200);
  EXPECT_EQ(portrait.height, 1800);
}

TEST(JpegReader, DamagedDataFailsCleanly) {
  TempDir dir;
  testsupport::WriteFile(dir / "in.ppm", jpegtest::PpmBytes(jpegtest::Pattern(64, 48)));
  const std::string good = jpegtest::Tool({"/usr/bin/cjpeg", dir / "in.ppm"});
  ASSERT_NO_THROW(Decode(good));
  // Each of these must throw PictureError: a cut within the headers, a three-byte stub, start of
  // image followed by junk, and nothing at all.
  const std::string failing[] = {
      good.substr(0, 200),                       // cut before the image data
      good.substr(0, 3),
      std::string("\xFF\xD8\xFF", 3) + std::string(500, '\x42'),
      "",
  };
  for (const std::string& bad : failing) EXPECT_THROW(Decode(bad), PictureError) << bad.size() << " bytes";
  // Cut inside the image data: libjpeg only warns and fills the rest, so the picture loads.
  Picture partial = Decode(good.substr(0, good.size() * 2 / 3));
  EXPECT_EQ(partial.width, 64);
  EXPECT_EQ(partial.height, 48);
}

TEST(JpegReader, AHugeClaimedSizeFailsBeforeAllocating) {
  TempDir dir;
  testsupport::WriteFile(dir / "in.ppm", jpegtest::PpmBytes(jpegtest::Pattern(16, 16)));
  std::string jpeg = jpegtest::Tool({"/usr/bin/cjpeg", dir / "in.ppm"});
  const size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // After the two marker bytes come a two-byte length and one precision byte, so height and width
  // start at sof + 5; 65500 x 65500 x 8 is about 3.4e10 bytes, over the 2^30 limit passed below,
  // and the one-second bound shows the reader refuses from the header alone.
  jpeg.replace(sof + 5, 4, "\xFF\xDC\xFF\xDC", 4);  // 65500 x 65500: 34 GB at 8 bytes a pixel
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Decode(jpeg, ConversionContext{uint64_t{1} << 30}), PictureError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// ---- writing ----

TEST(JpegWriter, BytesEqualCjpegOfTheHighBytes) {
  TempDir dir;
  // Sizes cover odd edges, a 240 x 240 square and a single pixel, each with its own pattern seed.
  for (auto [w, h] : {std::pair{37, 23}, std::pair{240, 240}, std::pair{1, 1}}) {
    const Rgb8 pattern = jpegtest::Pattern(w, h, static_cast<uint32_t>(w));
    Picture p;
    AllocatePicture(p, w, h, kLimits);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      for (int c = 0; c < 3; ++c)  // low bytes and alpha must not matter
        p.pixels[i * 4 + c] = static_cast<uint16_t>(pattern.rgb[i * 3 + c] << 8 | ((i * 7 + c) & 0xFF));
      // Alpha is filled with varying values; like the low bytes, it must leave the output
      // unchanged.
      p.pixels[i * 4 + 3] = static_cast<uint16_t>(i * 991);
    }
    for (int quality : {65, 90}) {
      const std::string path = dir / ("out" + std::to_string(quality) + ".jpg");
      SaveJpeg(p, quality, path);
      EXPECT_EQ(testsupport::ReadFile(path), jpegtest::Cjpeg(pattern, quality, dir)) << w << "x" << h << " q" << quality;
      // The in-memory encoder must give the same bytes as the file the saver wrote.
      EXPECT_EQ(EncodeJpeg(p, quality), testsupport::ReadFile(path));
    }
  }
}

TEST(JpegWriter, RefusedPictureLeavesNoFileAndAnEarlierOneUntouched) {
  TempDir dir;
  Picture wide;
  // 65536 is one more than the largest width a JPEG header can hold in its 16-bit field.
  AllocatePicture(wide, 65536, 10, kLimits);
  EXPECT_THROW(SaveJpeg(wide, 90, dir / "new.jpg"), PictureError);
  testsupport::WriteFile(dir / "old.jpg", "earlier");
  EXPECT_THROW(SaveJpeg(wide, 90, dir / "old.jpg"), PictureError);
  EXPECT_THROW(SaveJpeg(Picture{}, 90, dir / "old.jpg"), PictureError);
  // The listing proves neither a new file nor any left-over temporary file stays behind after a
  // refused save.
  EXPECT_EQ(testsupport::ListDir(dir.path()), std::vector<std::string>{"old.jpg"});
  EXPECT_EQ(testsupport::ReadFile(dir / "old.jpg"), "earlier");
}

TEST(JpegWriter, UnwritableFolderThrowsAndLeavesNothing) {
  TempDir dir;
  Picture p;
  AllocatePicture(p, 8, 8, kLimits);
  EXPECT_THROW(SaveJpeg(p, 65, dir / "missing/out.jpg"), std::runtime_error);
  // Root ignores a folder's rights, but not a file system mounted read-only.
  testsupport::TmpfsMount mount(1 << 20, false);
  const std::string ro = mount.mounted() ? mount.path() : dir / "ro";
  if (!mount.mounted()) {
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  }
  testsupport::WriteFile(ro + "/out.jpg", "earlier");
  if (mount.mounted()) {
    ASSERT_TRUE(mount.RemountReadOnly());
  } else {
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    // If the folder is still writable after chmod, as it is for root, the read-only case cannot be
    // tested and is skipped.
    if (access(ro.c_str(), W_OK) == 0) GTEST_SKIP() << mount.why();
  }
  EXPECT_THROW(SaveJpeg(p, 65, ro + "/out.jpg"), std::runtime_error);
  // The earlier file must stay alone in the folder and keep its contents after the failed save.
  EXPECT_EQ(testsupport::ListDir(ro), std::vector<std::string>{"out.jpg"});
  EXPECT_EQ(testsupport::ReadFile(ro + "/out.jpg"), "earlier");
}

}  // namespace
}  // namespace keldora
