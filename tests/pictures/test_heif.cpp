// HEIF and AVIF pictures: pixels against libheif's own decoder tool, turns and mirrors,
// recognition by brand and extension, damaged and lying files, the memory limit, and
// the colour rules (ICC profiles, nclx primaries, PQ and HLG, premultiplied alpha).
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "HeifFixtures.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/HdrToneMap.h"
#include "pictures/IccProfile.h"
#include "pictures/MemoryBudget.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/Readers.h"

using testsupport::LoadPicture;
using keldora::Picture;
using keldora::PictureError;

namespace {

class Heif : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    why_ = heiftest::MissingTools();
    if (why_.empty()) fixtures_ = std::make_unique<heiftest::Fixtures>();
  }
  static void TearDownTestSuite() { fixtures_.reset(); }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << why_;
  }
  static const std::string& File(const std::string& name, const std::string& cmd) { return fixtures_->File(name, cmd); }
  static Picture Load(const std::string& path) {
    Picture p;
    testsupport::LoadPicture(path, p);
    return p;
  }
  static std::unique_ptr<heiftest::Fixtures> fixtures_;
  static std::string why_;
};
std::unique_ptr<heiftest::Fixtures> Heif::fixtures_;
std::string Heif::why_;

// The encoders' command lines for the variants; %i/NAME is a source picture, %o the output.
const char* const kHeic8 = "heif-enc -q 60 %i/b8.png -o %o";
const char* const kAvif8 = "avifenc -s 10 %i/b8.png %o";

// Every pixel as heif-convert decodes the same file.
TEST_F(Heif, PixelsAsLibheifsOwnToolDecodesThem) {
  struct Case {
    const char* name;
    const char* cmd;
    int bits;
  };
  const Case cases[] = {
      {"8.heic", kHeic8, 8},
      {"10.heic", "heif-enc -q 60 -b 10 %i/b16.png -o %o", 10},
      {"12.heic", "heif-enc -q 60 -b 12 %i/b16.png -o %o", 12},
      {"alpha.heic", "heif-enc -q 60 %i/a8.png -o %o", 8},
      {"lossless.heic", "heif-enc -L -p chroma=444 %i/b8.png -o %o", 8},
      {"8.avif", kAvif8, 8},
      {"10.avif", "avifenc -s 10 -d 10 %i/b16.png %o", 10},
      {"12-444.avif", "avifenc -s 10 -d 12 -y 444 %i/b16.png %o", 12},
      {"alpha.avif", "avifenc -s 10 %i/a8.png %o", 8},
      {"alpha10.avif", "avifenc -s 10 -d 10 %i/a8.png %o", 10},
      {"grey.avif", "avifenc -s 10 -y 400 %i/grey8.png %o", 8},
      {"grid.avif", "avifenc -s 10 -g 2x2 %i/g8.png %o", 8},
      {"turned-mirrored.avif", "avifenc -s 10 --irot 1 --imir 1 %i/b8.png %o", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(c.name, c.cmd);
    const Picture ours = Load(path);
    const Picture ref = heiftest::ReferenceDecode(path, c.bits);
    ASSERT_GT(ref.width, 0) << "heif-convert wrote nothing";
    EXPECT_EQ(ours.width, ref.width);
    EXPECT_EQ(ours.height, ref.height);
    EXPECT_TRUE(ours.pixels == std::vector<uint16_t>(ref.pixels.begin(), ref.pixels.end()));
    EXPECT_TRUE(ours.iccProfile.empty());
  }
  // Grey gives R = G = B.
  const Picture grey = Load(File("grey.avif", ""));
  for (size_t i = 0; i < grey.pixels.size(); i += 4) {
    ASSERT_EQ(grey.pixels[i], grey.pixels[i + 1]);
    ASSERT_EQ(grey.pixels[i], grey.pixels[i + 2]);
  }
}

// irot (anticlockwise quarter turns) and imir (0: top to bottom, 1: left to right) are
// applied once, to the same pixels the plain file decodes to.
TEST_F(Heif, TurnsAndMirrorsAsStored) {
  const Picture plain = Load(File("8.avif", kAvif8));
  const int32_t w = plain.width, h = plain.height;
  struct Case {
    const char* option;
    bool swaps;
    // The plain picture's pixel that lands at (x, y) of the result (size rw x rh).
    std::pair<int32_t, int32_t> (*from)(int32_t x, int32_t y, int32_t w, int32_t h);
  };
  const Case cases[] = {
      {"--irot 1", true, [](int32_t x, int32_t y, int32_t w, int32_t) { return std::pair{w - 1 - y, x}; }},
      {"--irot 2", false, [](int32_t x, int32_t y, int32_t w, int32_t h) { return std::pair{w - 1 - x, h - 1 - y}; }},
      {"--irot 3", true, [](int32_t x, int32_t y, int32_t, int32_t h) { return std::pair{y, h - 1 - x}; }},
      {"--imir 0", false, [](int32_t x, int32_t y, int32_t, int32_t h) { return std::pair{x, h - 1 - y}; }},
      {"--imir 1", false, [](int32_t x, int32_t y, int32_t w, int32_t) { return std::pair{w - 1 - x, y}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::string name = std::string("t") + c.option + ".avif";
    for (char& ch : name)
      if (ch == ' ') ch = '_';
    const Picture turned = Load(File(name, std::string("avifenc -s 10 ") + c.option + " %i/b8.png %o"));
    ASSERT_EQ(turned.width, c.swaps ? h : w);
    ASSERT_EQ(turned.height, c.swaps ? w : h);
    int wrong = 0;
    for (int32_t y = 0; y < turned.height; ++y)
      for (int32_t x = 0; x < turned.width; ++x) {
        const auto [sx, sy] = c.from(x, y, w, h);
        for (int k = 0; k < 4; ++k) wrong += turned.Row(y)[x * 4 + k] != plain.Row(sy)[sx * 4 + k];
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Files that list their turns and crop ahead of the image's size, for which libheif 1.15
// reports the size as stored while it decodes the picture transformed (made by avifenc,
// their property associations reordered): they decode as libheif's own tool shows them.
TEST(HeifTransformsFirst, DecodeAsLibheifsOwnToolShowsThem) {
  const std::string dir = std::string(KELDORA_SOURCE_DIR) + "/tests/pictures/heif-transforms-first/";
  struct Case {
    const char* file;
    int32_t width, height;  // shown: 64 x 40 as stored
  } const cases[] = {
      {"turned.avif", 40, 64},                   // irot 1
      {"cropped.avif", 48, 30},                  // clap 48 x 30
      {"cropped-turned-mirrored.avif", 30, 48},  // clap, irot 3, imir 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Picture ours;
    testsupport::LoadPicture(dir + c.file, ours);
    EXPECT_EQ(ours.width, c.width);
    EXPECT_EQ(ours.height, c.height);
    if (!testsupport::Installed("/usr/bin/heif-convert")) continue;
    const Picture ref = heiftest::ReferenceDecode(dir + c.file, 8);
    ASSERT_EQ(ref.width, c.width);
    ASSERT_EQ(ref.height, c.height);
    EXPECT_TRUE(ours.pixels == std::vector<uint16_t>(ref.pixels.begin(), ref.pixels.end()));
  }
}

TEST(HeifCheck, BrandsOfTheFtypBox) {
  auto box = [](const std::string& major, const std::vector<std::string>& compatible, int declared = -1) {
    std::string b(4, '\0');
    b += "ftyp" + major + std::string(4, '\0');
    for (const auto& c : compatible) b += c;
    const uint32_t size = declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>(size >> (24 - 8 * i));
    return b + std::string(16, 'x');
  };
  struct Case {
    std::string bytes;
    bool accepted;
  };
  const Case cases[] = {
      {box("heic", {}), true},
      {box("avif", {"mif1"}), true},
      {box("isom", {"mp41", "mif1"}), true},
      {box("avis", {"msf1", "MA1B"}), true},  // a sequence: recognised, then libheif decides
      {box("avis", {"MA1B", "miaf"}), false},
      {box("heix", {}), true},
      {box("hevx", {}), true},
      {box("mp42", {"isom", "avc1"}), false},
      {box("mp42", {"isom", "heic"}, 20), false},  // the brand lies beyond the box
      {"\0\0\0\x18" "ftxpheic", false},
      {std::string("\0\0\0\x18" "ftyphei", 11), false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keldora::CheckHeif(testsupport::Span(c.bytes)), c.accepted) << testing::PrintToString(c.bytes);
}

// A known extension tries its reader alone; an unknown or missing one tries by content.
TEST_F(Heif, ExtensionsAndContent) {
  testsupport::TempDir dir;
  const std::string heic = testsupport::ReadFile(File("8.heic", kHeic8));
  const std::string avif = testsupport::ReadFile(File("8.avif", kAvif8));
  const std::string png = testsupport::ReadFile(fixtures_->Path("b8.png"));
  struct Case {
    const char* name;
    const std::string* bytes;
    bool loads;
  };
  const Case cases[] = {
      {"a.heic", &heic, true},  {"b.HEIC", &heic, true},  {"c.heif", &heic, true}, {"d.hif", &heic, true},
      {"e.avif", &heic, true},  {"f.AVIF", &avif, true},  {"g.heic", &avif, true}, {"noextension", &heic, true},
      {"h.dat", &avif, true},   {"i.png", &heic, false},  {"j.jpg", &avif, false}, {"k.heic", &png, false},
      {"l.avif", &png, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    testsupport::WriteFile(path, *c.bytes);
    Picture p;
    if (c.loads) {
      EXPECT_NO_THROW(testsupport::LoadPicture(path, p)) << c.name;
      EXPECT_EQ(p.width, 64) << c.name;
    } else {
      EXPECT_THROW(testsupport::LoadPicture(path, p), PictureError) << c.name;
    }
  }
}

// Cut, damaged and lying files fail as pictures; nothing else escapes.
TEST_F(Heif, DamagedTruncatedAndLyingFiles) {
  for (const char* name : {"8.heic", "alpha.avif"}) {
    const std::string good = testsupport::ReadFile(File(name, name[0] == '8' ? kHeic8 : "avifenc -s 10 %i/a8.png %o"));
    for (size_t keep : {size_t{12}, size_t{40}, good.size() / 3, good.size() / 2, good.size() - 1}) {
      Picture p;
      EXPECT_THROW(testsupport::Decode(good.substr(0, keep), keldora::OpenHeif), PictureError) << name << " " << keep;
    }
    // The coded picture scrambled: a picture of the stated size, or a refusal.
    std::string scrambled = good;
    for (size_t i = good.size() / 2; i < good.size(); i += 7) scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
    try {
      const Picture p = testsupport::Decode(scrambled, keldora::OpenHeif);
      EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
    } catch (const PictureError&) {
    }
  }
  // The image's size property (ispe) claims 30000 x 30000: refused from the header,
  // before anything of that size is allocated, with the size in the message.
  std::string lying = testsupport::ReadFile(File("8.heic", kHeic8));
  ASSERT_NE(lying.find("ispe"), std::string::npos);
  for (size_t ispe = lying.find("ispe"); ispe != std::string::npos; ispe = lying.find("ispe", ispe + 4))
    for (size_t i = 0; i < 8; ++i) lying[ispe + 8 + i] = "\0\0\x75\x30\0\0\x75\x30"[i];
  try {
    testsupport::Decode(lying, keldora::OpenHeif, keldora::ConversionContext{uint64_t{256} << 20});
    ADD_FAILURE() << "a 30000 x 30000 picture decoded";
  } catch (const PictureError& e) {
    EXPECT_NE(std::string(e.what()).find("30000"), std::string::npos) << e.what();
  }
}

// The limit covers the picture and what libheif holds while decoding, and is checked
// (and charged) before decoding starts.
TEST_F(Heif, MemoryLimitBeforeDecoding) {
  const std::string bytes = testsupport::ReadFile(File("8.heic", kHeic8));
  const uint64_t picture = 64 * 48 * 8;
  keldora::MemoryBudget budget(uint64_t{1} << 30);
  {
    keldora::MemoryTicket ticket(&budget);
    keldora::ConversionContext limits{picture + 64 * 48, &ticket};  // the picture fits, libheif's share does not
    try {
      testsupport::Decode(bytes, keldora::OpenHeif, limits);
      ADD_FAILURE() << "decoded beyond the limit";
    } catch (const PictureError& e) {
      EXPECT_NE(std::string(e.what()).find("memory limit"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ticket.Held(), 0u);
  }
  keldora::MemoryTicket ticket(&budget);
  const Picture p = testsupport::Decode(bytes, keldora::OpenHeif, keldora::ConversionContext{picture * 4, &ticket});
  EXPECT_EQ(p.width, 64);
  EXPECT_GE(ticket.Held(), picture);
}

// --- Colour ---------------------------------------------------------------------

// RGB values through a profile into lcms2's own sRGB, 8 bits.
std::vector<uint8_t> ToSrgb(const std::vector<uint8_t>& profile, const std::vector<uint8_t>& rgb) {
  cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  std::vector<uint8_t> result(rgb.size());
  if (in && out) {
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (t) {
      cmsDoTransform(t, rgb.data(), result.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
      cmsDeleteTransform(t);
    } else {
      result.clear();
    }
  } else {
    result.clear();
  }
  if (in) cmsCloseProfile(in);
  if (out) cmsCloseProfile(out);
  return result;
}

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Display P3 colours in sRGB by the published matrices (both D65), for comparison.
std::vector<uint8_t> P3ToSrgbByMatrix(const std::vector<uint8_t>& rgb) {
  const double toXyz[3][3] = {{0.4865709, 0.2656677, 0.1982173}, {0.2289746, 0.6917385, 0.0792869},
                              {0.0, 0.0451134, 1.0439444}};
  const double toSrgb[3][3] = {{3.2404542, -1.5371385, -0.4985314}, {-0.9692660, 1.8760108, 0.0415560},
                               {0.0556434, -0.2040259, 1.0572252}};
  std::vector<uint8_t> out;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    double lin[3], xyz[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) lin[c] = SrgbToLinear(rgb[i + c] / 255.0);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) xyz[r] += toXyz[r][c] * lin[c];
    for (int r = 0; r < 3; ++r) {
      double v = 0;
      for (int c = 0; c < 3; ++c) v += toSrgb[r][c] * xyz[c];
      out.push_back(static_cast<uint8_t>(std::lround(255 * LinearToSrgb(std::clamp(v, 0.0, 1.0)))));
    }
  }
  return out;
}

TEST_F(Heif, ColourDescriptions) {
  const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  if (!testsupport::FileExists(adobe)) GTEST_SKIP() << adobe << " is missing (icc-profiles-free)";
  const std::string im = testsupport::ConvertTool();
  testsupport::Shell(im + " '" + fixtures_->Path("b8.png") + "' -profile " + adobe + " '" + fixtures_->Path("icc.png") + "'");
  const std::string adobeBytes = testsupport::ReadFile(adobe);

  // A profile in the file decides alone, nclx beside it or not.
  EXPECT_EQ(Load(File("icc.heic", "heif-enc -q 60 %i/icc.png -o %o")).iccProfile,
            std::vector<uint8_t>(adobeBytes.begin(), adobeBytes.end()));
  EXPECT_EQ(Load(File("icc.avif", "avifenc -s 10 %i/icc.png %o")).iccProfile,
            std::vector<uint8_t>(adobeBytes.begin(), adobeBytes.end()));
  // BT.709 and unspecified primaries carry nothing.
  EXPECT_TRUE(Load(File("709.avif", "avifenc -s 10 --cicp 1/13/6 %i/b8.png %o")).iccProfile.empty());
  EXPECT_TRUE(Load(File("unspecified.avif", "avifenc -s 10 --cicp 2/2/6 %i/b8.png %o")).iccProfile.empty());

  // Display P3 primaries with the sRGB curve: a profile that maps P3 colours to sRGB as
  // the published matrices do, and leaves the pixels as decoded.
  const Picture p3 = Load(File("p3.avif", "avifenc -s 10 --cicp 12/13/6 %i/b8.png %o"));
  ASSERT_TRUE(keldora::IsCarriedIccProfile(p3.iccProfile));
  const std::vector<uint8_t> colours = {255, 255, 255, 128, 128, 128, 200, 100, 50, 30, 180, 90, 10, 20, 240, 0, 0, 0};
  const std::vector<uint8_t> mapped = ToSrgb(p3.iccProfile, colours), expected = P3ToSrgbByMatrix(colours);
  ASSERT_EQ(mapped.size(), expected.size());
  for (size_t i = 0; i < mapped.size(); ++i) EXPECT_NEAR(mapped[i], expected[i], 2) << "component " << i;
  const Picture bt709 = Load(File("709.avif", ""));
  EXPECT_TRUE(p3.pixels == std::vector<uint16_t>(bt709.pixels.begin(), bt709.pixels.end()));
  // BT.2020 primaries: a profile too, and the same bytes every time.
  const Picture bt2020 = Load(File("2020.avif", "avifenc -s 10 --cicp 9/13/9 %i/b8.png %o"));
  EXPECT_TRUE(keldora::IsCarriedIccProfile(bt2020.iccProfile));
  EXPECT_NE(bt2020.iccProfile, p3.iccProfile);
  EXPECT_EQ(Load(File("2020.avif", "")).iccProfile, bt2020.iccProfile);
}

// Colours stored multiplied by alpha come out as they were before.
TEST_F(Heif, PremultipliedAlphaUndone) {
  const Picture straight = Load(fixtures_->Path("a8.png"));
  const Picture p = Load(File("premultiplied.avif", "avifenc -s 10 -l -p %i/a8.png %o"));
  ASSERT_EQ(p.pixels.size(), straight.pixels.size());
  int checked = 0;
  for (size_t i = 0; i < p.pixels.size(); i += 4) {
    EXPECT_EQ(p.pixels[i + 3], straight.pixels[i + 3]);
    if (straight.pixels[i + 3] < 128 * 257) continue;  // too few levels left to compare closely
    ++checked;
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(p.pixels[i + c], straight.pixels[i + c], 2 * 257) << i;
  }
  EXPECT_GT(checked, 0);
}

// A ramp of signal values from black to the format's peak.
std::string RampPng(heiftest::Fixtures& f, const char* name) {
  const std::string path = f.Path(name);
  testsupport::Shell(testsupport::ConvertTool() + " -size 8x256 gradient:black-white -rotate -90 -depth 16 " +
                     "-define png:color-type=2 '" + path + "'");
  return path;
}

// PQ and HLG pictures tone-mapped: darker signals stay darker, the brightest pixel is
// white and nothing below it is clipped to white, mid-tones keep their light, and the
// outputs carry the BT.2020 profile the pixels are now in.
TEST_F(Heif, HdrToneMappedToSdr) {
  RampPng(*fixtures_, "ramp16.png");
  // Horizontal ramp 0..65535 over 256 columns, lossless so each column keeps its signal.
  for (const auto& [name, transfer] : {std::pair{"pq.avif", 16}, std::pair{"hlg.avif", 18}}) {
    SCOPED_TRACE(name);
    const Picture p = Load(File(name, "avifenc -s 10 -l -d 10 --cicp 9/" + std::to_string(transfer) +
                                          "/0 %i/ramp16.png %o"));
    ASSERT_EQ(p.width, 256);
    const uint16_t* row = p.Row(0);
    int white = 0;
    for (int32_t x = 1; x < p.width; ++x) {
      ASSERT_GE(row[x * 4], row[(x - 1) * 4]) << x;
      white += row[x * 4] == 65535;
    }
    EXPECT_EQ(row[(p.width - 1) * 4], 65535);
    EXPECT_LE(white, 1);
    EXPECT_EQ(row[0], 0);
    EXPECT_TRUE(keldora::IsCarriedIccProfile(p.iccProfile));
  }
  // 18 % of reference white (203 nits), PQ signal 0.3787, stays 18 % grey in sRGB.
  const Picture pq = Load(File("pq.avif", ""));
  const int32_t x = static_cast<int32_t>(std::lround(0.3787 * 255));
  const double signal = std::round(x * 65535.0 / 255 / 64) / 1023;  // what the 10-bit file holds
  const double nits = 10000 * std::pow(std::max(std::pow(signal, 1 / 78.84375) - 0.8359375, 0.0) /
                                           (18.8515625 - 18.6875 * std::pow(signal, 1 / 78.84375)),
                                       1 / 0.1593017578125);
  EXPECT_NEAR(pq.Row(0)[x * 4] / 65535.0, LinearToSrgb(nits / 203), 0.01);
}

TEST(HdrToneCurve, IdentityBelowTheKneeAndWhiteAtThePeak) {
  for (double peak : {1.0, 2.0, 4.93, 49.3}) {
    SCOPED_TRACE(peak);
    for (double x : {0.0, 0.1, 0.18, 0.5, 0.75}) EXPECT_DOUBLE_EQ(keldora::ToneCurve(x, peak), std::min(x, 1.0));
    EXPECT_NEAR(keldora::ToneCurve(peak, peak), 1.0, 1e-12);
    double last = 0;
    for (double x = 0; x < peak; x += peak / 1000) {
      const double y = keldora::ToneCurve(x, peak);
      EXPECT_GE(y, last);
      EXPECT_LT(y, 1.0 + 1e-12);
      last = y;
    }
    // The slope stays 1 across the knee.
    if (peak > 1) {
      EXPECT_NEAR((keldora::ToneCurve(0.75 + 1e-6, peak) - 0.75) / 1e-6, 1.0, 1e-3);
    }
  }
}

}  // namespace
