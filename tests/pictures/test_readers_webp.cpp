// WebP: still and animated files made by libwebp's own tools (cwebp, img2webp, gif2webp,
// webpmux), held against the pixels they were made from or against dwebp's decode.
#include <gtest/gtest.h>

#include <unistd.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "JpegTestTools.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/ConvertPicture.h"
#include "pictures/JpegDecoder.h"
#include "pictures/Orientation.h"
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

const char* const kRgbProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char* const kGreyProfile = "/usr/share/color/icc/Gray.icc";

#define REQUIRE_WEBP_TOOLS()                                                                        \
  if (!Installed("/usr/bin/cwebp") || !Installed("/usr/bin/dwebp") || !Installed("/usr/bin/webpmux")) \
  GTEST_SKIP() << "the webp tools (cwebp, dwebp, webpmux) are not installed"

// RGBA as a PAM file, which cwebp and img2webp read with its alpha.
std::string PamBytes(int w, int h, const std::vector<uint8_t>& rgba) {
  std::string s = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                  "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  s.append(reinterpret_cast<const char*>(rgba.data()), rgba.size());
  return s;
}

// The pattern with an alpha ramp, fully transparent in the first column.
std::vector<uint8_t> WithAlpha(const Rgb8& p) {
  std::vector<uint8_t> rgba(static_cast<size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const size_t i = static_cast<size_t>(y) * p.width + x;
      std::memcpy(&rgba[i * 4], &p.rgb[i * 3], 3);
      rgba[i * 4 + 3] = static_cast<uint8_t>(x * 255 / (p.width - 1));
    }
  return rgba;
}

std::vector<uint16_t> Widened(const std::vector<uint8_t>& rgba) {
  std::vector<uint16_t> v(rgba.size());
  for (size_t i = 0; i < v.size(); ++i) v[i] = Widen8(rgba[i]);
  return v;
}

// dwebp's own decode of a still file as RGBA.
std::vector<uint8_t> DwebpRgba(const std::string& path) {
  const std::string pam = Tool({"/usr/bin/dwebp", "-quiet", "-pam", path, "-o", "-"});
  const size_t end = pam.find("ENDHDR\n");
  if (end == std::string::npos) throw std::runtime_error("dwebp wrote no PAM");
  return {pam.begin() + static_cast<std::ptrdiff_t>(end + 7), pam.end()};
}

Picture DecodeFile(const std::string& path, const ConversionContext& limits = ConversionContext::Default()) {
  return testsupport::Decode(ReadFile(path), OpenWebp, limits);
}

class WebpReader : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_WEBP_TOOLS(); }

  // A file made from `rgba` by cwebp with `options`.
  std::string Cwebp(const std::string& name, const std::vector<uint8_t>& rgba, std::vector<std::string> options) {
    WriteFile(dir_ / (name + ".pam"), PamBytes(kW, kH, rgba));
    std::vector<std::string> argv = {"/usr/bin/cwebp", "-quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {dir_ / (name + ".pam"), "-o", dir_ / (name + ".webp")});
    Tool(argv);
    return dir_ / (name + ".webp");
  }
  // `path` with a chunk set by webpmux ("icc" or "exif") from `payload`.
  std::string WithChunk(const std::string& path, const char* kind, const std::string& payload, const std::string& name) {
    WriteFile(dir_ / (name + ".chunk"), payload);
    Tool({"/usr/bin/webpmux", "-set", kind, dir_ / (name + ".chunk"), path, "-o", dir_ / (name + ".webp")});
    return dir_ / (name + ".webp");
  }

  static constexpr int kW = 37, kH = 23;
  const Rgb8 pattern_ = Pattern(kW, kH);
  const std::vector<uint8_t> rgba_ = WithAlpha(pattern_);
  TempDir dir_;
};

TEST_F(WebpReader, LosslessGivesTheSamplesItWasMadeFromWidenedAs257) {
  const Picture p = DecodeFile(Cwebp("lossless", rgba_, {"-lossless", "-exact"}));
  EXPECT_EQ(p.width, kW);
  EXPECT_EQ(p.height, kH);
  EXPECT_TRUE(p.pixels == Widened(rgba_));
  EXPECT_TRUE(p.iccProfile.empty());
}

TEST_F(WebpReader, LossyWithAndWithoutAlphaGivesDwebpsPixels) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "alpha" : "opaque");
    std::vector<uint8_t> input = rgba_;
    if (!alpha)
      for (size_t i = 3; i < input.size(); i += 4) input[i] = 255;
    const std::string path = Cwebp(alpha ? "lossy-alpha" : "lossy", input, {"-q", "75"});
    const Picture p = DecodeFile(path);
    ASSERT_EQ(p.width, kW);
    EXPECT_TRUE(p.pixels == Widened(DwebpRgba(path)));
    bool opaque = true;
    for (size_t i = 3; i < p.pixels.size(); i += 4) opaque &= p.pixels[i] == 65535;
    EXPECT_EQ(opaque, !alpha);
  }
}

// libwebp's animation decoder's first frame of a file, RGBA at the canvas size.
std::vector<uint8_t> AnimationDecoderRgba(const std::string& bytes) {
  const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) throw std::runtime_error("WebPAnimDecoderNew refused the file");
  WebPAnimInfo info;
  uint8_t* rgba = nullptr;
  int timestamp = 0;
  std::vector<uint8_t> out;
  if (WebPAnimDecoderGetInfo(decoder, &info) && WebPAnimDecoderGetNext(decoder, &rgba, &timestamp))
    out.assign(rgba, rgba + static_cast<size_t>(info.canvas_width) * info.canvas_height * 4);
  WebPAnimDecoderDelete(decoder);
  return out;
}

// A still file is decoded straight to RGB(A), past the animation decoder's two canvases:
// the pixels must be the ones that decoder composes, for every kind of still file.
TEST_F(WebpReader, StillFilesGiveTheAnimationDecodersPixels) {
  const std::string lossy = Cwebp("s-lossy", rgba_, {"-q", "75", "-noalpha"});
  const std::string cases[] = {
      lossy,
      Cwebp("s-lossy-alpha", rgba_, {"-q", "75"}),
      Cwebp("s-lossless", rgba_, {"-lossless", "-exact"}),
      Cwebp("s-lossless-cut", rgba_, {"-lossless"}),  // colour under alpha 0 not kept
      WithChunk(lossy, "exif", jpegtest::ExifBlock(true, 3, 1).substr(6), "s-exif"),  // VP8X with a chunk
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> expected = AnimationDecoderRgba(ReadFile(path));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(DecodeFile(path).pixels == Widened(expected));
  }
}

// img2webp and gif2webp animations: the first frame as it was made, though later frames
// differ and cover only part of the canvas.
TEST_F(WebpReader, AnimationGivesItsFirstFrameAtCanvasSize) {
  if (!Installed("/usr/bin/img2webp") || !Installed("/usr/bin/gif2webp")) GTEST_SKIP() << "img2webp or gif2webp missing";
  // Lossless frames keep the colour under alpha 0 only with cwebp's -exact, which img2webp lacks.
  std::vector<uint8_t> first = rgba_;
  for (size_t i = 3; i < first.size(); i += 4) first[i] = std::max<uint8_t>(first[i], 1);
  std::vector<uint8_t> second(rgba_.size(), 0);
  for (size_t i = 0; i < second.size(); i += 4) second[i + 1] = second[i + 3] = 255;  // opaque green
  WriteFile(dir_ / "f1.pam", PamBytes(kW, kH, first));
  WriteFile(dir_ / "f2.pam", PamBytes(kW, kH, second));
  Tool({"/usr/bin/img2webp", "-loop", "0", "-lossless", dir_ / "f1.pam", "-lossy", dir_ / "f2.pam", "-o",
        dir_ / "anim.webp"});
  const Picture fromImages = DecodeFile(dir_ / "anim.webp");
  EXPECT_EQ(fromImages.width, kW);
  EXPECT_TRUE(fromImages.pixels == Widened(first));

  if (testsupport::ConvertTool().empty()) return;
  // A GIF of two opaque frames, the second a smaller patch: its first frame as the GIF reader gives it.
  WriteFile(dir_ / "p1.ppm", jpegtest::PpmBytes(pattern_));
  ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " -delay 10 '" + dir_ / "p1.ppm" + "' -delay 10 '(' -size 9x5 xc:blue ')' -loop 0 '" + dir_ / "anim.gif" + "'"), 0);
  Tool({"/usr/bin/gif2webp", "-quiet", dir_ / "anim.gif", "-o", dir_ / "gif.webp"});
  Picture gif;
  DecodeGif(Span(ReadFile(dir_ / "anim.gif")), gif, ConversionContext::Default());
  const Picture fromGif = DecodeFile(dir_ / "gif.webp");
  EXPECT_EQ(fromGif.width, gif.width);
  EXPECT_EQ(fromGif.height, gif.height);
  EXPECT_TRUE(fromGif.pixels == std::vector<uint16_t>(gif.pixels.begin(), gif.pixels.end()));
}

// The EXIF chunk turns the picture as a JPEG's Exif block would: every value, in either
// byte order, with or without the "Exif\0\0" that some writers put first; values
// outside 1..8 and broken blocks leave it as stored.
TEST_F(WebpReader, ExifOrientationIsApplied) {
  const std::string plain = Cwebp("plain", rgba_, {"-lossless", "-exact"});
  const Picture stored = DecodeFile(plain);
  struct Case {
    std::string payload;
    int expected;
  };
  std::vector<Case> cases;
  for (int o = 1; o <= 8; ++o) {
    cases.push_back({jpegtest::ExifBlock(o % 2 == 0, 3, static_cast<uint32_t>(o)).substr(6), o});
  }
  cases.push_back({jpegtest::ExifBlock(false, 3, 6), 6});         // with "Exif\0\0"
  cases.push_back({jpegtest::ExifBlock(true, 3, 9).substr(6), 1});  // no such orientation
  cases.push_back({jpegtest::ExifBlock(true, 3, 6).substr(6, 12), 1});  // cut short
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n) + ", orientation " + std::to_string(c.expected));
    Picture expected = stored;
    ApplyOrientation(expected, c.expected, ConversionContext::Default());
    const Picture p = DecodeFile(WithChunk(plain, "exif", c.payload, "exif" + std::to_string(n++)));
    EXPECT_EQ(p.width, expected.width);
    EXPECT_EQ(p.height, expected.height);
    EXPECT_TRUE(p.pixels == std::vector<uint16_t>(expected.pixels.begin(), expected.pixels.end()));
  }
}

// An RGB profile in the ICCP chunk reaches both outputs; a grey one reaches neither.
TEST_F(WebpReader, IccProfileIsCarriedByTheProfileRule) {
  if (access(kRgbProfile, R_OK) != 0 || access(kGreyProfile, R_OK) != 0) GTEST_SKIP() << "icc-profiles-free missing";
  const std::string plain = Cwebp("plain", rgba_, {"-q", "80"});
  const std::string rgb = ReadFile(kRgbProfile);
  for (const auto& [profile, carried] : {std::pair{rgb, true}, std::pair{ReadFile(kGreyProfile), false}}) {
    SCOPED_TRACE(carried ? "RGB" : "grey");
    const std::string path = WithChunk(plain, "icc", profile, carried ? "rgb" : "grey");
    const Picture p = DecodeFile(path);
    EXPECT_EQ(std::string(p.iccProfile.begin(), p.iccProfile.end()), carried ? rgb : "");
    ASSERT_TRUE(ConvertPicture(path, dir_.path(), "out"));
    for (const char* out : {"tmb_out.jpg", "out.jpg"}) {
      const std::string jpeg = ReadFile(dir_ / out);
      const JpegDecoder decoder(Span(jpeg));
      EXPECT_EQ(std::string(decoder.IccProfile().begin(), decoder.IccProfile().end()), carried ? rgb : "") << out;
    }
  }
}

// A known extension tries its reader alone; without one the content decides.
TEST_F(WebpReader, ContentRuleWithWrongAndMissingExtensions) {
  const std::string webp = ReadFile(Cwebp("plain", rgba_, {"-lossless", "-exact"}));
  for (const char* name : {"photo.WEBP", "photo", "photo.bin", "photo.png", "photo.jpg"}) {
    SCOPED_TRACE(name);
    WriteFile(dir_ / name, webp);
    Picture p;
    const std::string ext = std::string(name).substr(std::string(name).find('.') + 1);
    if (ext == "png" || ext == "jpg") {
      EXPECT_THROW(testsupport::LoadPicture(dir_ / name, p), PictureError);
    } else {
      testsupport::LoadPicture(dir_ / name, p);
      EXPECT_TRUE(p.pixels == Widened(rgba_));
    }
  }
  // Other content named .webp is not handed to its own reader.
  WriteFile(dir_ / "fake.webp", ReadFile(dir_ / "plain.pam"));
  Picture p;
  EXPECT_THROW(testsupport::LoadPicture(dir_ / "fake.webp", p), PictureError);
}

// Cut short anywhere, or with bytes changed: a PictureError, never a crash or a picture.
TEST_F(WebpReader, DamagedAndTruncatedFilesFail) {
  const std::string lossy = ReadFile(Cwebp("lossy", rgba_, {"-q", "75"}));
  const std::string lossless = ReadFile(Cwebp("lossless", rgba_, {"-lossless"}));
  for (const std::string* file : {&lossy, &lossless}) {
    for (size_t keep : {size_t{0}, size_t{11}, size_t{12}, size_t{30}, file->size() / 2, file->size() - 1}) {
      SCOPED_TRACE(keep);
      Picture p;
      EXPECT_THROW(testsupport::Decode(file->substr(0, keep), OpenWebp), PictureError);
    }
  }
  // The RIFF size claims more than is there.
  std::string lying = lossless;
  lying[4] = '\xff';
  lying[5] = '\xff';
  Picture p;
  EXPECT_THROW(testsupport::Decode(lying, OpenWebp), PictureError);
}

// The canvas size from the header is held to the limit before the decoder is made: a
// VP8X header claiming 16384 x 16384 over a few bytes fails at once, and so does a
// real file that is larger than the limit allows.
TEST_F(WebpReader, MemoryLimitIsCheckedFromTheHeader) {
  const std::string file = Cwebp("plain", rgba_, {"-lossless", "-exact"});
  const uint64_t pixels = uint64_t{kW} * kH;
  try {
    DecodeFile(file, ConversionContext{pixels * 16 - 1});
    ADD_FAILURE() << "decoded beyond the limit";
  } catch (const PictureError& e) {
    EXPECT_NE(std::string(e.what()).find("37 x 23"), std::string::npos) << e.what();
  }
  EXPECT_EQ(DecodeFile(file, ConversionContext{pixels * 16}).width, kW);

  // An animation whose VP8X header claims a canvas of 16384 x 16384 (stored less one)
  // for its two small frames.
  if (!Installed("/usr/bin/img2webp")) return;
  WriteFile(dir_ / "black.pam", PamBytes(kW, kH, std::vector<uint8_t>(rgba_.size(), 0)));
  Tool({"/usr/bin/img2webp", "-loop", "0", dir_ / "plain.pam", dir_ / "black.pam", "-o", dir_ / "anim.webp"});
  std::string vp8x = ReadFile(dir_ / "anim.webp");
  ASSERT_EQ(vp8x.substr(12, 4), "VP8X");
  vp8x.replace(24, 6, "\xff\x3f\0\xff\x3f\0", 6);
  Picture p;
  try {
    p = testsupport::Decode(vp8x, OpenWebp, ConversionContext{uint64_t{1} << 30});
    ADD_FAILURE() << "decoded a header alone";
  } catch (const PictureError& e) {
    EXPECT_NE(std::string(e.what()).find("16384 x 16384"), std::string::npos) << e.what();
  }
}

// The still files of the modern corpus, lossy and lossless, with alpha, an ICC profile
// and Exif: dwebp's pixels, turned where the Exif says so.
TEST(WebpCorpus, StillFilesGiveDwebpsPixels) {
  REQUIRE_WEBP_TOOLS();
  const std::string corpus = testsupport::ModernCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no modern picture corpus beside this checkout";
  const std::pair<const char*, int> files[] = {{"metadata-extractor-images/webp/Alpha Lossless (1).webp", 1},
                                               {"metadata-extractor-images/webp/Alpha Lossy (1).webp", 1},
                                               {"metadata-extractor-images/webp/HTC Desire.webp", 1},
                                               {"metadata-extractor-images/webp/webpvp8l.webp", 1},
                                               {"metadata-extractor-images/webp/Nikon Coolpix P7000.webp", 6}};
  for (const auto& [name, orientation] : files) {
    SCOPED_TRACE(name);
    const std::string path = corpus + "/" + name;
    const Picture p = DecodeFile(path);
    WebPBitstreamFeatures features;
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features), VP8_STATUS_OK);
    Picture expected;
    AllocatePicture(expected, features.width, features.height, ConversionContext::Default());
    const std::vector<uint16_t> dwebp = Widened(DwebpRgba(path));
    ASSERT_EQ(dwebp.size(), expected.pixels.size());
    std::copy(dwebp.begin(), dwebp.end(), expected.pixels.begin());
    ApplyOrientation(expected, orientation, ConversionContext::Default());
    EXPECT_EQ(p.width, expected.width);
    EXPECT_TRUE(p.pixels == std::vector<uint16_t>(expected.pixels.begin(), expected.pixels.end()));
  }
}

}  // namespace
}  // namespace keldora
