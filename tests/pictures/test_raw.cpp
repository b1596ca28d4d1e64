// Camera RAW files: recognised by extension alone, shown as the camera's own JPEG when
// it kept one of at least half the picture's size, developed by LibRaw otherwise. The
// outputs are held to independent paths: LibRaw's own tools (simple_dcraw -e for the
// preview, dcraw_emu -w -6 for a development) followed by today's conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "DngWriter.h"
#include "JpegTestTools.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/ConvertPicture.h"
#include "pictures/MemoryBudget.h"
#include "pictures/PictureFormats.h"
#include "pictures/RawDecoder.h"
#include "pictures/readers/Readers.h"

namespace keldora {
namespace {

namespace fs = std::filesystem;
using testsupport::DngPicture;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int kSensorW = 128, kSensorH = 96;

DngPicture Sensor(int orientation) {
  DngPicture p;
  p.width = kSensorW;
  p.height = kSensorH;
  p.cfa = testsupport::DngTestPattern(kSensorW, kSensorH);
  p.orientation = orientation;
  return p;
}

// A camera preview of w x h, made by cjpeg, with an Exif block of its own when
// `ownOrientation` is not 0.
std::string Preview(int w, int h, const TempDir& dir, int ownOrientation = 0) {
  const std::string jpeg = jpegtest::Cjpeg(jpegtest::Pattern(w, h, 7), 90, dir);
  return ownOrientation ? jpegtest::WithExif(jpeg, ownOrientation) : jpeg;
}

DngPicture WithPreview(DngPicture p, std::string jpeg, int w, int h) {
  p.previewJpeg = std::move(jpeg);
  p.previewWidth = w;
  p.previewHeight = h;
  return p;
}

struct Outcome {
  bool ok = false;
  std::string decoder, reason;  // the DecoderIdentity when written, or why not
  std::map<std::string, std::string> files;  // by name
};

Outcome Convert(const std::string& source, const std::string& stem, bool streaming = true,
                const ConversionContext& limits = ConversionContext::Default()) {
  TempDir out;
  Outcome o;
  if (streaming) {
    const ConvertResult result = ConvertPicture(source, out.path(), stem, limits);
    o.ok = result.written;
    o.decoder = result.decoder;
    o.reason = result.reason;
  } else {
    o.ok = testsupport::ConvertWhole(source, out.path(), stem, limits);
  }
  for (const std::string& name : ListDir(out.path())) o.files[name] = ReadFile(out / name);
  return o;
}

// The independent development: dcraw_emu's 16-bit PPM with the camera's white balance.
struct Rgb16 {
  int width = 0, height = 0;
  std::vector<uint16_t> rgb;
};

Rgb16 DcrawEmu(const std::string& path) {
  const std::string ppm = jpegtest::Tool({"/usr/bin/dcraw_emu", "-w", "-6", "-Z", "-", path});
  Rgb16 p;
  int maxval = 0, consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &consumed) != 3 || maxval != 65535)
    throw std::runtime_error("dcraw_emu wrote no 16-bit PPM");
  const size_t at = static_cast<size_t>(consumed) + 1, n = static_cast<size_t>(p.width) * p.height * 3;
  if (ppm.size() != at + n * 2) throw std::runtime_error("dcraw_emu's PPM has the wrong size");
  for (size_t i = 0; i < n; ++i)
    p.rgb.push_back(static_cast<uint16_t>(static_cast<uint8_t>(ppm[at + 2 * i]) << 8 | static_cast<uint8_t>(ppm[at + 2 * i + 1])));
  return p;
}

void ExpectSamePixels(const Picture& ours, const Rgb16& reference) {
  ASSERT_EQ(ours.width, reference.width);
  ASSERT_EQ(ours.height, reference.height);
  size_t differing = 0;
  for (size_t i = 0, n = static_cast<size_t>(ours.width) * ours.height; i < n; ++i) {
    for (int c = 0; c < 3; ++c) differing += ours.pixels[i * 4 + c] != reference.rgb[i * 3 + c];
    EXPECT_EQ(ours.pixels[i * 4 + 3], 65535);
  }
  EXPECT_EQ(differing, 0u);
}

class RawFiles : public ::testing::Test {
 protected:
  TempDir dir;
  std::string Write(const std::string& name, const DngPicture& p) {
    WriteFile(dir / name, testsupport::MakeDng(p));
    return dir / name;
  }
};

TEST(RawOrientation, LibRawFlipsBecomeExifOrientations) {
  const std::map<int, int> expected = {{0, 1}, {3, 3}, {5, 8}, {6, 6}, {1, 2}, {2, 4}, {4, 5}, {7, 7}, {-1, 1}, {8, 1}};
  for (auto [flip, exif] : expected) EXPECT_EQ(OrientationOfRawFlip(flip), exif) << flip;
}

// The camera's preview, at least half the picture's size, turned by the RAW's
// orientation (6) and not by its own Exif one: the very files a JPEG conversion of what
// simple_dcraw -e extracts gives (it marks the JPEG with the RAW's orientation).
TEST_F(RawFiles, ABigEnoughPreviewIsTheCameraJpegTurnedByTheRawsOrientation) {
  const std::string plain = Preview(64, 48, dir);
  const std::string raw = Write("shot.dng", WithPreview(Sensor(6), plain, 64, 48));
  ASSERT_EQ(testsupport::Run({"/usr/bin/simple_dcraw", "-e", raw}).exitCode, 0);
  fs::rename(raw + ".thumb.jpg", dir / "extracted.jpg");
  const Outcome reference = Convert(dir / "extracted.jpg", "shot");
  ASSERT_TRUE(reference.ok);
  ASSERT_EQ(jpegtest::Djpeg(dir / "extracted.jpg").width, 64);

  const Outcome streamed = Convert(raw, "shot");
  EXPECT_TRUE(streamed.ok);
  EXPECT_EQ(streamed.decoder, "RAW " + RawLibrary() + ", camera preview");
  EXPECT_TRUE(streamed.files == reference.files);
  Picture upright;
  testsupport::LoadPicture(raw, upright);
  EXPECT_EQ(upright.width, 48);  // turned a quarter: 64 x 48 stands as 48 x 64
  EXPECT_EQ(upright.height, 64);
  EXPECT_TRUE(Convert(raw, "shot", false).files == reference.files);

  // The preview's own Exif orientation (3, half round) changes nothing; the RAW's does.
  const std::string own = Write("own.nef", WithPreview(Sensor(6), Preview(64, 48, dir, 3), 64, 48));
  EXPECT_TRUE(Convert(own, "shot").files == reference.files);
  const std::string level = Write("level.dng", WithPreview(Sensor(1), Preview(64, 48, dir, 6), 64, 48));
  Picture unturned;
  testsupport::LoadPicture(level, unturned);
  EXPECT_EQ(unturned.width, 64);
  EXPECT_EQ(unturned.height, 48);
}

// Under half the picture's size along either side, or no preview at all: LibRaw develops
// the sensor data, and the 16-bit picture is dcraw_emu's, pixel for pixel, upright.
TEST_F(RawFiles, WithoutABigEnoughPreviewTheSensorDataIsDeveloped) {
  struct Case {
    const char* what;
    DngPicture picture;
  };
  const std::vector<Case> cases = {
      {"no preview", Sensor(1)},
      {"no preview, turned", Sensor(6)},
      {"preview one column short of half", WithPreview(Sensor(8), Preview(63, 48, dir), 63, 48)},
      {"preview one row short of half", WithPreview(Sensor(1), Preview(64, 47, dir), 64, 47)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string raw = Write("developed.dng", c.picture);
    Picture ours;
    std::string decoder;
    testsupport::LoadPicture(raw, ours, ConversionContext::Default(), &decoder);
    EXPECT_EQ(decoder, "RAW " + RawLibrary() + ", developed");
    EXPECT_TRUE(ours.iccProfile.empty());
    ExpectSamePixels(ours, DcrawEmu(raw));
    const bool turned = c.picture.orientation >= 5;
    EXPECT_EQ(ours.width, turned ? kSensorH : kSensorW);

    // Both conversion routes write the same files from it.
    const Outcome streamed = Convert(raw, "d"), whole = Convert(raw, "d", false);
    EXPECT_TRUE(streamed.ok);
    EXPECT_EQ(streamed.decoder, decoder);
    EXPECT_TRUE(streamed.files == whole.files);
    EXPECT_EQ(streamed.files.size(), 2u);
  }
}

// The extension decides, and only the extension: a DNG named otherwise is a TIFF to
// the TIFF reader, and a JPEG named .nef is a RAW file LibRaw refuses.
TEST_F(RawFiles, TheExtensionAloneMakesARawFile) {
  const std::string dng = testsupport::MakeDng(Sensor(1));
  for (const char* name : {"a.dng", "a.DNG", "a.Nef", "a.cr2", "a.x3f"}) {
    ASSERT_NE(FormatForFileName(name), nullptr);
    EXPECT_STREQ(FormatForFileName(name)->name, "RAW") << name;
  }
  auto names = [&](const std::string& path, const std::string& bytes) {
    std::vector<std::string> found;
    for (const PictureFormat* f : CandidateReaders(path, testsupport::Span(bytes))) found.push_back(f->name);
    return found;
  };
  EXPECT_EQ(names("a.dng", dng), std::vector<std::string>{"RAW"});
  const std::vector<std::string> byContent = names("a", dng);
  EXPECT_NE(std::find(byContent.begin(), byContent.end(), "TIFF"), byContent.end());
  EXPECT_EQ(std::find(byContent.begin(), byContent.end(), "RAW"), byContent.end());
  EXPECT_EQ(names("a.tif", dng), std::vector<std::string>{"TIFF"});
  // The same file without its extension goes the way of any TIFF: never developed.
  WriteFile(dir / "noext", dng);
  const Outcome asTiff = Convert(dir / "noext", "noext");
  EXPECT_EQ(asTiff.decoder.find("LibRaw"), std::string::npos);
  EXPECT_TRUE(Convert(Write("withext.dng", Sensor(1)), "e").ok);

  const std::string jpeg = jpegtest::Cjpeg(jpegtest::Pattern(40, 30), 90, dir);
  WriteFile(dir / "photo.nef", jpeg);
  const Outcome lying = Convert(dir / "photo.nef", "photo");
  EXPECT_FALSE(lying.ok);
  EXPECT_TRUE(lying.files.empty());
  WriteFile(dir / "photo.jpg", jpeg);
  EXPECT_TRUE(Convert(dir / "photo.jpg", "photo").ok);
}

// Cut short anywhere, or with bytes damaged, a RAW file is a failed picture that writes
// nothing, never LibRaw's flat picture from missing data.
TEST_F(RawFiles, TruncatedAndDamagedFilesFail) {
  const std::string developed = testsupport::MakeDng(Sensor(1));
  const std::string preview = testsupport::MakeDng(WithPreview(Sensor(1), Preview(64, 48, dir), 64, 48));
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"header only", developed.substr(0, 8)},
      {"directory cut", developed.substr(0, 100)},
      {"sensor data cut in half", developed.substr(0, developed.size() - kSensorW * kSensorH)},
      {"sensor data one row short", developed.substr(0, developed.size() - kSensorW * 2)},
      {"preview cut", preview.substr(0, preview.size() - kSensorW * kSensorH * 2 - 100)},
  };
  std::string notRaw = developed;
  notRaw[0] = 'X';  // no longer a TIFF structure
  notRaw[1] = 'X';
  cases.push_back({"byte order mark destroyed", notRaw});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "cut.dng", c.bytes);
    const Outcome o = Convert(dir / "cut.dng", "cut");
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.files.empty());
    EXPECT_FALSE(o.reason.empty());
    Picture p;
    EXPECT_THROW(testsupport::LoadPicture(dir / "cut.dng", p), PictureError);
  }

  // A preview LibRaw does not take for a JPEG is no preview: the intact sensor data is
  // developed instead.
  std::string badPreview = preview;
  const size_t sos = badPreview.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  badPreview[sos + 5] = '\x09';  // a scan of a component the frame does not have
  WriteFile(dir / "bad.dng", badPreview);
  EXPECT_EQ(Convert(dir / "bad.dng", "bad").decoder, "RAW " + RawLibrary() + ", developed");
}

// A development is refused before LibRaw unpacks anything when it would pass the
// limit, and what it holds is charged to the conversion's ticket.
TEST_F(RawFiles, TheMemoryLimitHoldsBeforeUnpacking) {
  const std::string raw = Write("big.dng", Sensor(1));
  const PictureFile file = PictureFile::Open(raw);
  const uint64_t needs = RawDecoder(file.bytes()).DevelopmentBytes();
  // The sensor data, LibRaw's working picture, its output and ours at least.
  EXPECT_GE(needs, uint64_t{kSensorW} * kSensorH * (2 + 8 + 6 + 8));
  EXPECT_FALSE(Convert(raw, "big", true, ConversionContext{needs - 1}).ok);
  EXPECT_TRUE(Convert(raw, "big", true, ConversionContext{needs}).ok);

  MemoryBudget budget(uint64_t{1} << 40);
  MemoryTicket ticket(&budget);
  ConversionContext limits = ConversionContext::Default();
  limits.ticket = &ticket;
  EXPECT_TRUE(Convert(raw, "big", true, limits).ok);
  EXPECT_GE(ticket.Held(), needs);
}

// Every RAW file of the shared corpus: the route it takes and the size it comes out at,
// or a failed picture for the stripped and unsupported ones.
TEST(RawCorpus, EveryRawFileTakesItsRoute) {
  const std::string corpus = testsupport::ModernCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus-modern beside this checkout";
  struct Case {
    const char* file;
    const char* route;  // null: a failed picture
    int width, height;
  };
  const std::vector<Case> cases = {
      {"digicam_corpus/Canon/PowerShot G2/CRW_0304.CRW", "developed", 2312, 1720},
      {"digicam_corpus/Canon/PowerShot S40/CRW_0119.CRW", "developed", 2312, 1720},
      {"digicam_corpus/Kodak/DC120/DC120IMG/P003908.KDC", "developed", 1301, 976},
      {"digicam_corpus/Kodak/DC120/DC120IMG/P003911.KDC", "developed", 1301, 976},
      {"digicam_corpus/Kodak/DC50/DC50IMG/DC0008L.KDC", "developed", 768, 512},
      // Stripped of their data: the declared previews are gone, so LibRaw fails them.
      {"exiftool/t/images/Nikon.nef", nullptr, 0, 0},
      {"exiftool/t/images/CanonRaw.cr3", nullptr, 0, 0},
      {"exiftool/t/images/DNG.dng", nullptr, 0, 0},
      {"exiv2/test/data/IMG_1361.dng", nullptr, 0, 0},
      // A camera LibRaw 0.20 does not know, and a JPEG under a RAW name.
      {"exiv2/test/data/Canon-R6-pruned.CR3", nullptr, 0, 0},
      {"metadata-extractor-images/nef/Issue 247-1.nef", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = corpus + "/" + c.file;
    if (!fs::exists(path)) {
      ADD_FAILURE() << "missing from the corpus";
      continue;
    }
    const Outcome o = Convert(path, "c");
    EXPECT_EQ(o.ok, c.route != nullptr);
    if (!c.route) {
      EXPECT_TRUE(o.files.empty());
      continue;
    }
    EXPECT_EQ(o.decoder, "RAW " + RawLibrary() + ", " + c.route);
    TempDir written;
    WriteFile(written / "c.jpg", o.files.at("c.jpg"));
    const jpegtest::Rgb8 full = jpegtest::Djpeg(written / "c.jpg");
    EXPECT_EQ(full.width, c.width);
    EXPECT_EQ(full.height, c.height);
    Picture developed;
    testsupport::LoadPicture(path, developed);
    ExpectSamePixels(developed, DcrawEmu(path));
  }
}

}  // namespace
}  // namespace keldora
