// One entry's picture into its thumbnail and full-size copy: the letterbox
// geometry, byte-exact outputs, and every way a conversion can fail.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "JpegTestTools.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "base/WriteError.h"
#include "pictures/ConvertPicture.h"
#include "pictures/PictureFormats.h"
#include "pictures/Resample.h"
#include "pictures/ThumbnailGeometry.h"

namespace keldora {
namespace {

using jpegtest::Rgb8;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

struct GeometryCase {
  int W, H;
  int x, y, w, h;
};

// Near-ties whose outcome depends on the extended-precision quotient are the point here.
const GeometryCase kGeometry[] = {
    {4000, 3000, 0, 30, 240, 180}, {1920, 1080, 0, 53, 240, 135}, {3000, 4000, 30, 0, 180, 240},
    {640, 60, 0, 109, 240, 22},    {832, 442, 0, 56, 240, 128},   {1920, 964, 0, 60, 240, 121},
    {864, 441, 0, 59, 240, 123},   {160, 21, 0, 105, 240, 31},    {1000, 1, 0, 120, 240, 0},
    {100, 50, 0, 60, 240, 120},    {240, 240, 0, 0, 240, 240},    {7, 7, 0, 0, 240, 240},
    {21, 160, 105, 0, 31, 240},    {65536, 10, 0, 120, 240, 0},   {1, 1000, 120, 0, 0, 240},
};

TEST(ThumbnailGeometry, EdgeCases) {
  for (const GeometryCase& c : kGeometry) {
    std::optional<ThumbnailRect> r = PlaceInThumbnail(c.W, c.H);
    ASSERT_TRUE(r) << c.W << "x" << c.H;
    EXPECT_EQ((std::vector<int>{r->x, r->y, r->w, r->h}), (std::vector<int>{c.x, c.y, c.w, c.h})) << c.W << "x" << c.H;
  }
  EXPECT_FALSE(PlaceInThumbnail(0, 0));
}

// A picture whose every pixel has some brightness, so the bars stand out.
Rgb8 Bright(int w, int h) {
  Rgb8 p = jpegtest::Pattern(w, h, static_cast<uint32_t>(w * 31 + h));
  for (uint8_t& v : p.rgb) v = static_cast<uint8_t>(64 + v / 2);
  return p;
}

std::string MakeJpeg(const Rgb8& p, const TempDir& dir, const std::string& name) {
  WriteFile(dir / name, jpegtest::Cjpeg(p, 92, dir));
  return dir / name;
}

class Conversion : public testing::Test {
 protected:
  TempDir in, out;
  // Converts and checks both files: the thumbnail holds the source drawn into
  // `rect` with black, transparent bars, encoded at 65; the full-size copy is the
  // source at 90.
  void ConvertAndCheck(const std::string& source, const GeometryCase& rect) {
    ASSERT_TRUE(ConvertPicture(source, out.path(), "pic"));
    EXPECT_EQ(ListDir(out.path()), (std::vector<std::string>{"pic.jpg", "tmb_pic.jpg"}));
    Picture src;
    testsupport::LoadPicture(source, src);
    Picture thumb;
    AllocatePicture(thumb, 240, 240, ConversionContext::Default());
    DrawScaled(thumb, rect.x, rect.y, rect.w, rect.h, src);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 240; ++x) {
        const bool inside = x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
        const uint16_t* px = thumb.Row(y) + x * 4;
        if (inside) ASSERT_GT(px[0] | px[1] | px[2], 0) << x << "," << y;
        else ASSERT_EQ(px[0] | px[1] | px[2] | px[3], 0) << x << "," << y;
      }
    EXPECT_EQ(ReadFile(out / "tmb_pic.jpg"), jpegtest::Cjpeg(jpegtest::HighBytes(thumb), 65, in)) << "thumbnail";
    EXPECT_EQ(ReadFile(out / "pic.jpg"), jpegtest::Cjpeg(jpegtest::HighBytes(src), 90, in)) << "full size";
  }
};

TEST_F(Conversion, ThumbnailsAreLetterboxedAndBothFilesExact) {
  for (const GeometryCase& c : kGeometry) {
    // The big ones share their ratios with smaller cases; JPEG cannot hold 65536 columns.
    if (int64_t{c.W} * c.H > 2'000'000 || c.W > 65500) continue;
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    ConvertAndCheck(MakeJpeg(Bright(c.W, c.H), in, "src.jpg"), c);
  }
  ConvertAndCheck(MakeJpeg(Bright(400, 300), in, "src.jpg"), {400, 300, 0, 30, 240, 180});
  ConvertAndCheck(MakeJpeg(Bright(300, 400), in, "src.jpg"), {300, 400, 30, 0, 180, 240});
}

TEST_F(Conversion, SquareCopiesPixelForPixel) {
  const std::string source = MakeJpeg(Bright(240, 240), in, "square.jpg");
  ASSERT_TRUE(ConvertPicture(source, out.path(), "sq"));
  Picture src;
  testsupport::LoadPicture(source, src);
  EXPECT_EQ(ReadFile(out / "tmb_sq.jpg"), jpegtest::Cjpeg(jpegtest::HighBytes(src), 65, in));
}

TEST_F(Conversion, FullSizeCopyEqualsDjpegFastThenCjpeg90) {
  const std::string source = MakeJpeg(Bright(333, 211), in, "photo.JPG");
  ASSERT_TRUE(ConvertPicture(source, out.path(), "photo"));
  WriteFile(in / "decoded.ppm", jpegtest::Tool({"/usr/bin/djpeg", "-dct", "fast", "-ppm", source}));
  EXPECT_EQ(ReadFile(out / "photo.jpg"), jpegtest::Tool({"/usr/bin/cjpeg", "-quality", "90", in / "decoded.ppm"}));
}

TEST_F(Conversion, PhoneJpegFollowsItsExifOrientation) {
  const std::string corpus = testsupport::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no picture corpus beside this checkout";
  // Stored 1800 x 1200, shown 1200 x 1800: a portrait thumbnail 160 wide at x = 40.
  ConvertAndCheck(corpus + "/exif-orientation-examples/Portrait_6.jpg", {1200, 1800, 40, 0, 160, 240});
  EXPECT_EQ(jpegtest::Djpeg(out / "pic.jpg").width, 1200);
}

TEST_F(Conversion, FailuresWriteNothingAndKeepEarlierFiles) {
  WriteFile(out / "tmb_pic.jpg", "earlier thumbnail");
  WriteFile(out / "pic.jpg", "earlier copy");
  const std::string good = MakeJpeg(Bright(64, 48), in, "good.jpg");
  ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " -size 16x16 xc:red " + (in / "png.png")), 0);
  ASSERT_EQ(testsupport::Shell("cp " + (in / "png.png") + " " + (in / "png.jpg")), 0);
  WriteFile(in / "cut.jpg", ReadFile(good).substr(0, 200));
  WriteFile(in / "empty.png", "");
  const std::string riff("RIFF\x10\0\0\0AVI LIST\x04\0\0\0\x01\x02\x03\x04", 24);  // no format of ours
  WriteFile(in / "riff.xyz", riff);
  WriteFile(in / "riff", riff);
  WriteFile(in / "riff.avi", riff);
  WriteFile(in / "cut.data", ReadFile(good).substr(0, 200));
  std::filesystem::create_directory(in / "folder.jpg");
  // Each with the reason the build gives beside its status line.
  struct Case { const char* what; std::string file, outDir, stem, reason; };
  const Case cases[] = {
      {"missing file", in / "nothing.jpg", out.path(), "pic", "not found"},
      {"a folder", in / "folder.jpg", out.path(), "pic", "not a regular file (a folder)"},
      {"empty file", in / "empty.png", out.path(), "pic", "the file is empty"},
      {"PNG named .jpg", in / "png.jpg", out.path(), "pic",
       "not JPEG data, which its extension \".jpg\" names (it is PNG data)"},
      {"unknown extension", in / "riff.xyz", out.path(), "pic", "a format this program does not read (\".xyz\")"},
      // Taken by the video reader on its extension's word: FFmpeg's reason.
      {"AVI that is no clip", in / "riff.avi", out.path(), "pic",
       "Video: reading the container: Invalid data found when processing input"},
      {"no extension, unknown content", in / "riff", out.path(), "pic",
       "a format this program does not read (the name has no extension)"},
      {"truncated JPEG", in / "cut.jpg", out.path(), "pic", "JPEG: Invalid JPEG file structure: missing SOS marker"},
      // Known by content, so its own reader's refusal is the reason.
      {"truncated JPEG, unknown extension", in / "cut.data", out.path(), "pic",
       "JPEG: Invalid JPEG file structure: missing SOS marker"},
      {"NUL in the name", good, out.path(), std::string("pic\0x", 5), "an output file name holds a NUL byte"},
      {"NUL in the folder", good, out.path() + std::string("\0x", 2), "pic", "an output file name holds a NUL byte"},
  };
  for (const Case& c : cases) {
    const ConvertResult result = ConvertPicture(c.file, c.outDir, c.stem);
    EXPECT_FALSE(result.written) << c.what;
    EXPECT_EQ(result.reason, c.reason) << c.what;
    EXPECT_EQ(ListDir(out.path()), (std::vector<std::string>{"pic.jpg", "tmb_pic.jpg"})) << c.what;
    EXPECT_EQ(ReadFile(out / "tmb_pic.jpg"), "earlier thumbnail") << c.what;
    EXPECT_EQ(ReadFile(out / "pic.jpg"), "earlier copy") << c.what;
  }
  // The same picture recognised by content under an unknown extension, and the next entry converts.
  ASSERT_EQ(testsupport::Shell("cp " + good + " " + (in / "good.data")), 0);
  EXPECT_TRUE(ConvertPicture(in / "good.data", out.path(), "pic"));
  EXPECT_NE(ReadFile(out / "pic.jpg"), "earlier copy");
}

// A file whose extension names a format its content is not: only that format's reader is
// asked, and the reason says what another reader's check finds the data to be.
TEST_F(Conversion, AWrongExtensionSaysWhatTheDataIs) {
  const std::string im = testsupport::ConvertTool();
  if (im.empty() || !testsupport::Installed("/usr/bin/heif-enc"))
    GTEST_SKIP() << "ImageMagick or heif-enc (libheif-examples) is not installed";
  ASSERT_EQ(testsupport::Shell(im + " -size 16x16 gradient:red-blue " + (in / "p.png")), 0);
  ASSERT_EQ(testsupport::Shell(im + " " + (in / "p.png") + " " + (in / "p.webp")), 0);
  ASSERT_EQ(testsupport::Shell(im + " " + (in / "p.png") + " " + (in / "p.psd")), 0);
  ASSERT_EQ(testsupport::Shell("/usr/bin/heif-enc -o " + (in / "p.heic") + " " + (in / "p.png") + " >/dev/null"), 0);
  WriteFile(in / "text", "\"a.jpg\",\"not a picture\"\n");
  const struct {
    const char* made, *named, *reason;
  } cases[] = {
      {"p.webp", "webp.jpg", "not JPEG data, which its extension \".jpg\" names (it is WebP data)"},
      {"p.heic", "heic.png", "not PNG data, which its extension \".png\" names (it is HEIF data)"},
      {"p.png", "png.tif", "not TIFF data, which its extension \".tif\" names (it is PNG data)"},
      {"p.psd", "psd.JPG", "not JPEG data, which its extension \".jpg\" names (it is PSD data)"},
      {"text", "text.jpg", "not JPEG data, which its extension \".jpg\" names"},
  };
  for (const auto& c : cases) {
    std::filesystem::copy_file(in / c.made, in / c.named);
    const ConvertResult result = ConvertPicture(in / c.named, out.path(), "pic");
    EXPECT_FALSE(result.written) << c.named;
    EXPECT_EQ(result.reason, c.reason) << c.named;
    EXPECT_TRUE(ListDir(out.path()).empty()) << c.named;
  }
}

// A folder that takes no file is no fault of the picture: the conversion does not
// report a failed picture but throws, with the system's reason, for the build to end.
TEST_F(Conversion, AFolderThatTakesNoFileThrows) {
  const std::string good = MakeJpeg(Bright(64, 48), in, "good.jpg");
  const auto expectFolderFault = [&](const std::string& folder, const std::string& reason) {
    try {
      ConvertPicture(good, folder, "pic");
      ADD_FAILURE() << "converted into " << folder;
    } catch (const WriteError& e) {
      EXPECT_TRUE(e.FolderFault());
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + folder + "/tmb_pic.jpg\": " + reason);
    }
  };
  expectFolderFault(out / "absent", "No such file or directory");
  // Root ignores a folder's rights, but not a file system mounted read-only.
  testsupport::TmpfsMount readOnly(1 << 20, true);
  if (readOnly.mounted()) {
    expectFolderFault(readOnly.path(), "Read-only file system");
    EXPECT_TRUE(ListDir(readOnly.path()).empty());
  } else if (geteuid() != 0) {
    ASSERT_EQ(chmod(out.path().c_str(), 0555), 0);
    expectFolderFault(out.path(), "Permission denied");
  } else {
    GTEST_SKIP() << readOnly.why();
  }
}

TEST_F(Conversion, TooWideForJpegWritesOnlyTheThumbnail) {
  // 65536 x 10 loads, but libjpeg refuses more than 65500 pixels a row.
  std::string ppm = "P6\n65536 10\n255\n";
  ppm.append(size_t{65536} * 10 * 3, '\x80');
  WriteFile(in / "wide.ppm", ppm);
  // The picture itself must load, or the refusal below proves nothing about the writer.
  Picture probe;
  ASSERT_NO_THROW(testsupport::LoadPicture(in / "wide.ppm", probe));
  ASSERT_EQ(probe.width, 65536);
  WriteFile(out / "pic.jpg", "earlier copy");
  EXPECT_EQ(ConvertPicture(in / "wide.ppm", out.path(), "pic").reason,
            "JPEG encoder: Maximum supported image dimension is 65500 pixels");
  EXPECT_EQ(ListDir(out.path()), (std::vector<std::string>{"pic.jpg", "tmb_pic.jpg"}));
  EXPECT_EQ(ReadFile(out / "pic.jpg"), "earlier copy");
  // h = 0: nothing drawn, an all-black thumbnail.
  EXPECT_EQ(ReadFile(out / "tmb_pic.jpg"), jpegtest::Cjpeg(Rgb8{240, 240, std::vector<uint8_t>(240 * 240 * 3)}, 65, in));
}

}  // namespace
}  // namespace keldora
