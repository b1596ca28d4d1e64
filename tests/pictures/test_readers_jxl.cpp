// JPEG XL: files made by cjxl, held against the samples they were made from, against
// djxl's own decode, and, for a JPEG recompressed losslessly, against that JPEG's outputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "JpegTestTools.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/ColourStep.h"
#include "pictures/ConvertPicture.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/Readers.h"

namespace keldora {
namespace {

using jpegtest::Pattern;
using jpegtest::Rgb8;
using jpegtest::Tool;
using testsupport::Installed;
using testsupport::ReadFile;
using testsupport::Span;
using testsupport::TempDir;
using testsupport::WriteFile;

// Copies the samples into a plain std::vector<uint16_t>, so the pixels of two pictures can be
// compared with EXPECT_EQ whatever container type Picture::pixels has.
std::vector<uint16_t> Pixels(const Picture& p) { return {p.pixels.begin(), p.pixels.end()}; }

// Reads the whole file and decodes it through OpenJxl. Most tests take the default limits; the
// oversize test passes a smaller ConversionContext here.
Picture DecodeFile(const std::string& path, const ConversionContext& limits = ConversionContext::Default()) {
  return testsupport::Decode(ReadFile(path), OpenJxl, limits);
}

// djxl's decode written as PNG, read back by our PNG reader (8 or 16 bits as stored).
Picture Djxl(const std::string& path, const TempDir& dir) {
  // Each call writes to the same djxl.png in the given directory, so a later call overwrites it;
  // the file is read back at once, before that can happen.
  Tool({"/usr/bin/djxl", path, dir / "djxl.png", "--num_threads=1"});
  Picture p;
  // The reference goes through our own PNG reader, so it lands in the same Picture form that the
  // JXL reader fills and can be compared sample for sample.
  DecodePng(Span(ReadFile(dir / "djxl.png")), p, ConversionContext::Default());
  return p;
}

// Shared by the cjxl tests: SetUp skips when either tool is absent, and each test gets its own
// TempDir and a 37 x 23 pattern.
class JxlReader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Installed("/usr/bin/cjxl") || !Installed("/usr/bin/djxl")) GTEST_SKIP() << "cjxl and djxl (libjxl-tools) are not installed";
  }
  // Encodes input into dir_/name, with any extra options placed after the fixed arguments, and
  // returns the output path.
  std::string Cjxl(const std::string& input, const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> argv = {"/usr/bin/cjxl", input, dir_ / name, "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    Tool(argv);
    return dir_ / name;
  }
  // Returns the path it wrote, so calls can nest directly inside Cjxl(...).
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  // The PAM, PGM and PPM headers in the tests spell out 37 and 23 literally, so these values and
  // those strings must change together.
  static constexpr int kW = 37, kH = 23;
  const Rgb8 pattern_ = Pattern(kW, kH);
  TempDir dir_;
};

// 8-bit RGBA and grey and 16-bit RGB, losslessly: the samples themselves, widened.
TEST_F(JxlReader, LosslessGivesTheSamplesItWasMadeFrom) {
  std::string pam = "P7\nWIDTH 37\nHEIGHT 23\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::string pgm = "P5\n37 23\n255\n", ppm16 = "P6\n37 23\n65535\n";
  // The expected outputs are built in the same pass as the inputs, as four 16-bit samples per
  // pixel in R, G, B, A order.
  std::vector<uint16_t> rgba, grey, rgb16;
  for (size_t i = 0; i < size_t{kW} * kH; ++i) {
    const uint8_t* px = &pattern_.rgb[i * 3];
    // Truncated to a byte, so alpha wraps around: pixel 40 gives 280, which is stored as 24.
    const uint8_t alpha = static_cast<uint8_t>(i * 7);
    pam.append(reinterpret_cast<const char*>(px), 3);
    pam += static_cast<char>(alpha);
    // The grey input takes the blue sample of the pattern.
    pgm += static_cast<char>(px[2]);
    for (int c = 0; c < 3; ++c) {
      // The largest value is 255 * 251 + 6 = 64011, which fits in 16 bits. For example, px = 200
      // and c = 1 give 50203. It is written high byte first, as 16-bit PPM samples are.
      const uint16_t v = static_cast<uint16_t>(px[c] * 251 + c * 3);
      ppm16 += static_cast<char>(v >> 8);
      ppm16 += static_cast<char>(v & 0xff);
      rgb16.push_back(v);
      rgba.push_back(Widen8(px[c]));
      // Pushed once for each of the three channels, so R, G and B all carry the same grey value.
      grey.push_back(Widen8(px[2]));
    }
    rgba.push_back(Widen8(alpha));
    grey.push_back(65535);
    rgb16.push_back(65535);
  }
  // expected is a reference to the vectors above, which outlive the loop.
  const struct {
    const char* name;
    std::string input;
    const std::vector<uint16_t>& expected;
  } cases[] = {{"rgba.pam", pam, rgba}, {"grey.pgm", pgm, grey}, {"rgb16.ppm", ppm16, rgb16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Write, then cjxl at distance 0 (lossless), then the reader. Each case writes to its own file
    // names.
    const Picture p = DecodeFile(Cjxl(Write(c.name, c.input), std::string(c.name) + ".jxl", {"-d", "0"}));
    EXPECT_EQ(p.width, kW);
    EXPECT_EQ(p.height, kH);
    // The comparison is exact, so any rounding in how the samples are widened would fail it.
    EXPECT_TRUE(p.pixels == c.expected);
    EXPECT_TRUE(p.iccProfile.empty()) << "an sRGB file carries no profile";
  }
}

// Lossy files, with and without alpha, as djxl renders them.
TEST_F(JxlReader, LossyGivesDjxlsPixels) {
  const std::string ppm = Write("p.ppm", jpegtest::PpmBytes(pattern_));
  std::string pam = "P7\nWIDTH 37\nHEIGHT 23\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (size_t i = 0; i < size_t{kW} * kH; ++i) {
    pam.append(reinterpret_cast<const char*>(&pattern_.rgb[i * 3]), 3);
    // This parses as (i % kW) * 7, so alpha rises from 0 to 252 along each row.
    pam += static_cast<char>(i % kW * 7);
  }
  for (const std::string& input : {ppm, Write("a.pam", pam)}) {
    SCOPED_TRACE(input);
    // Both inputs are encoded to lossy.jxl; the second overwrites the first only after the first
    // has been decoded and compared.
    const std::string jxl = Cjxl(input, "lossy.jxl", {"-d", "2"});
    const Picture p = DecodeFile(jxl);
    EXPECT_EQ(Pixels(p), Pixels(Djxl(jxl, dir_)));
  }
}

// An animation (from a GIF): the first frame, not the second that covers it.
TEST_F(JxlReader, AnimationGivesItsFirstFrame) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  Write("p1.ppm", jpegtest::PpmBytes(pattern_));
  // Two frames of the same size: the pattern, then a solid blue frame. With -dispose None, the
  // blue frame is drawn over the first.
  ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " -dispose None -delay 10 '" + dir_ / "p1.ppm" +
                               "' -delay 10 '(' -size 37x23 xc:blue ')' -loop 0 '" + dir_ / "anim.gif" + "'"),
            0);
  Picture gif;
  // The reference is our GIF reader's decode of the same file, so the two readers must agree on
  // which frame they give.
  DecodeGif(Span(ReadFile(dir_ / "anim.gif")), gif, ConversionContext::Default());
  const Picture p = DecodeFile(Cjxl(dir_ / "anim.gif", "anim.jxl", {"-d", "0"}));
  EXPECT_EQ(p.width, gif.width);
  EXPECT_EQ(p.height, gif.height);
  EXPECT_EQ(Pixels(p), Pixels(gif));
}

// cjxl recompresses a JPEG losslessly by default: both outputs are those of the JPEG
// itself, byte for byte, through its Exif orientation and its profile, whatever the
// route; and the reader gives what the JPEG reader gives.
TEST_F(JxlReader, RecompressedJpegGivesTheJpegsOwnOutputs) {
  // The progressive case below encodes dir_/cjpeg-input.ppm, and no other line here writes that
  // file, so it relies on this call having run first.
  const std::string base = jpegtest::Cjpeg(Pattern(300, 200), 85, dir_);
  const char* const profile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  struct Case {
    const char* name;
    std::string jpeg;
  };
  std::vector<Case> cases = {{"plain", base}, {"turned", jpegtest::WithExif(base, 6)}};
  // The profile case is added only when that profile file can be read.
  if (access(profile, R_OK) == 0) {
    const std::string icc = ReadFile(profile);
    // The 16-bit segment length counts itself (2 bytes), the 14-byte identifier with its sequence
    // number 1 of 1, and the profile. A 560-byte profile gives 576, written as the bytes 0x02 and
    // 0x40. A single segment therefore holds at most 65519 bytes of profile.
    const size_t length = 2 + 14 + icc.size();
    // The APP2 segment is placed right after the 2-byte SOI marker.
    cases.push_back({"profile", base.substr(0, 2) + "\xFF\xE2" + char(length >> 8) + char(length & 0xFF) +
                                    std::string("ICC_PROFILE\0\x01\x01", 14) + icc + base.substr(2)});
  }
  // Called without an output file, cjpeg writes to standard output, and Tool's result is used as
  // the JPEG bytes.
  cases.push_back({"progressive", Tool({"/usr/bin/cjpeg", "-progressive", "-quality", "70", dir_ / "cjpeg-input.ppm"})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpeg = Write(std::string(c.name) + ".jpg", c.jpeg);
    const std::string jxl = Cjxl(jpeg, std::string(c.name) + ".jxl", {});
    // The jbrd box holds the JPEG reconstruction data; without it the file is just a JXL, and the
    // comparisons below would test nothing.
    ASSERT_TRUE(ReadFile(jxl).find("jbrd") != std::string::npos) << "cjxl kept no JPEG reconstruction data";
    using Convert = bool (*)(const std::string&, const std::string&, std::string_view);
    // Captureless lambdas convert to function pointers, which lets both routes run through one
    // loop.
    const Convert oneWay = [](const std::string& f, const std::string& d, std::string_view s) {
      return ConvertPicture(f, d, s).written;
    };
    const Convert whole = [](const std::string& f, const std::string& d, std::string_view s) {
      return testsupport::ConvertWhole(f, d, s);
    };
    // Each route writes <stem>.jpg and tmb_<stem>.jpg into dir_. The second route overwrites the
    // first route's files, so each route is compared only against its own outputs.
    for (Convert convert : {oneWay, whole}) {
      ASSERT_TRUE(convert(jpeg, dir_.path(), "from-jpeg"));
      ASSERT_TRUE(convert(jxl, dir_.path(), "from-jxl"));
      EXPECT_EQ(ReadFile(dir_ / "from-jxl.jpg"), ReadFile(dir_ / "from-jpeg.jpg"));
      EXPECT_EQ(ReadFile(dir_ / "tmb_from-jxl.jpg"), ReadFile(dir_ / "tmb_from-jpeg.jpg"));
    }
    const Picture fromJpeg = testsupport::Decode(c.jpeg, OpenJpeg);
    const Picture p = DecodeFile(jxl);
    EXPECT_EQ(p.width, fromJpeg.width);
    EXPECT_EQ(Pixels(p), Pixels(fromJpeg));
    // The profile must match too, so the profile case checks that the ICC data passes through the
    // JXL file.
    EXPECT_EQ(p.iccProfile, fromJpeg.iccProfile);
  }
}

// A known extension tries its reader alone; without one the content decides (both the
// bare codestream and the container are recognised).
TEST_F(JxlReader, ContentRuleWithWrongAndMissingExtensions) {
  const std::string ppm = Write("p.ppm", jpegtest::PpmBytes(pattern_));
  const std::string bare = ReadFile(Cjxl(ppm, "bare.jxl", {"-d", "0"}));
  const std::string boxed = ReadFile(Cjxl(ppm, "boxed.jxl", {"-d", "0", "--container=1"}));
  // A bare codestream starts FF 0A; the container starts with the 12-byte JXL signature box.
  ASSERT_EQ(bare.substr(0, 2), "\xFF\x0A");
  ASSERT_EQ(boxed.substr(0, 12), std::string("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12));
  for (const std::string* file : {&bare, &boxed}) {
    // An upper-case extension, no extension, an unknown extension, and a wrong known one.
    for (const char* name : {"photo.JXL", "photo", "photo.bin", "photo.png"}) {
      SCOPED_TRACE(name);
      Write(name, *file);
      Picture p;
      // .png names a known reader, so only the PNG reader is tried, and it must reject the JXL
      // data.
      if (std::string(name).ends_with(".png")) {
        EXPECT_THROW(testsupport::LoadPicture(dir_ / name, p), PictureError);
      } else {
        testsupport::LoadPicture(dir_ / name, p);
        EXPECT_EQ(p.width, kW);
      }
    }
  }
  // A real PPM under a .jxl name: only the JXL reader is tried, so the load must fail even though
  // the content is a valid picture.
  Write("fake.jxl", jpegtest::PpmBytes(pattern_));
  Picture p;
  EXPECT_THROW(testsupport::LoadPicture(dir_ / "fake.jxl", p), PictureError);
}

// Cut short anywhere, or lying about its size: a PictureError, never a crash, and the
// memory limit is met from the header before any pixel is decoded.
TEST_F(JxlReader, DamagedTruncatedAndOversizedFilesFail) {
  const std::string ppm = Write("p.ppm", jpegtest::PpmBytes(pattern_));
  // Two kinds of file are cut: a plain lossy encode and a recompressed JPEG.
  const std::string lossy = ReadFile(Cjxl(ppm, "lossy.jxl", {"-d", "1"}));
  const std::string jpeg = ReadFile(Cjxl(Write("b.jpg", jpegtest::Cjpeg(pattern_, 80, dir_)), "jpeg.jxl", {}));
  for (const std::string* file : {&lossy, &jpeg}) {
    // The cuts run from inside the first two bytes through to one byte short of the end.
    for (size_t keep : {size_t{1}, size_t{2}, size_t{12}, size_t{20}, file->size() / 2, file->size() - 1}) {
      SCOPED_TRACE(keep);
      Picture p;
      EXPECT_THROW(testsupport::Decode(file->substr(0, keep), OpenJxl), PictureError);
    }
  }
  try {
    // The limit is 37 x 23 pixels at 8 bytes each, which is 6808 bytes, and the test expects this
    // to be refused. The message must name the dimensions, which places the refusal at the header.
    DecodeFile(dir_ / "lossy.jxl", ConversionContext{uint64_t{kW} * kH * 8});
    ADD_FAILURE() << "decoded beyond the limit";
  } catch (const PictureError& e) {
    EXPECT_NE(std::string(e.what()).find("37 x 23"), std::string::npos) << e.what();
  }
}

// The corpus's orientation file and lossy photographs, as djxl renders them.
TEST(JxlCorpus, FilesGiveDjxlsPixels) {
  if (!Installed("/usr/bin/djxl")) GTEST_SKIP() << "djxl is not installed";
  const std::string corpus = testsupport::ModernCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no modern picture corpus beside this checkout";
  TempDir dir;
  for (const char* name : {"orientation6_rotate_90_cw.jxl", "dice.jxl", "green_queen_vardct_e3.jxl",
                           "green_queen_modular_e3.jxl", "zoltan_tasi_unsplash.jxl"}) {
    SCOPED_TRACE(name);
    const std::string path = corpus + "/jxl-rs/jxl/resources/test/" + name;
    const Picture p = DecodeFile(path);
    // Reuses one directory, so djxl.png is overwritten for each file after the previous one has
    // been compared.
    const Picture ref = Djxl(path, dir);
    EXPECT_EQ(p.width, ref.width);
    EXPECT_EQ(Pixels(p), Pixels(ref));
  }
}


// A PQ or HLG picture is tone-mapped to SDR by the colour step HDR HEIF pictures take, and
// carries the profile of its primaries: the lossless file's own signal through that step.
TEST(JxlHdr, PqAndHlgTakeTheColourStepOfHdrHeif) {
  if (!Installed("/usr/bin/cjxl") || testsupport::ConvertTool().empty()) GTEST_SKIP() << "cjxl or ImageMagick missing";
  TempDir dir;
  // A 16-bit horizontal gradient serves as the source signal for both the PQ and the HLG file.
  ASSERT_EQ(0, testsupport::Shell(testsupport::ConvertTool() + " -size 48x32 gradient:red-blue -depth 16 '" +
                                  (dir / "signal.ppm") + "'"));
  Picture signal;
  DecodePnm(Span(ReadFile(dir / "signal.ppm")), signal, ConversionContext::Default());
  const struct {
    const char* space;
    int transfer;
  } cases[] = {{"RGB_D65_202_Rel_PeQ", kTransferPq}, {"RGB_D65_202_Rel_HLG", kTransferHlg}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.space);
    const std::string jxl = dir / (std::string(c.space) + ".jxl");
    ASSERT_EQ(0, testsupport::Shell("/usr/bin/cjxl '" + (dir / "signal.ppm") + "' '" + jxl + "' -d 0 -x color_space=" +
                                    c.space + " >/dev/null 2>&1"));
    // The expected side describes the coded colour itself, with primaries, transfer and explicit
    // chromaticities, so StepForColour gets the same description the reader must build from the
    // file.
    CodedColour bt2100;
    bt2100.primaries = kPrimariesBt2020;
    bt2100.transfer = c.transfer;
    bt2100.chromaticities = Chromaticities{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
    Picture expected = signal;
    // Runs on a copy of the signal, which leaves signal untouched for the check at the end.
    ApplyColourStep(StepForColour(bt2100), expected);
    // Without a profile on the expected side, the profile comparison below would pass trivially.
    ASSERT_FALSE(expected.iccProfile.empty());
    const Picture ours = DecodeFile(jxl);
    EXPECT_EQ(ours.iccProfile, expected.iccProfile);
    ASSERT_EQ(ours.pixels.size(), expected.pixels.size());
    EXPECT_TRUE(ours.pixels == std::vector<uint16_t>(expected.pixels.begin(), expected.pixels.end()));
    // Shows that the step really changed the samples, so a reader that returned the raw signal
    // would fail.
    EXPECT_FALSE(ours.pixels == std::vector<uint16_t>(signal.pixels.begin(), signal.pixels.end()));
  }
}

}  // namespace
}  // namespace keldora
