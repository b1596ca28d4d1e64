// Embedded colour profiles: a sane RGB profile reaches both JPEG outputs byte for byte,
// exactly as `cjpeg -icc` writes it; every other profile is left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include "JpegTestTools.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/ConvertPicture.h"
#include "pictures/IccProfile.h"

namespace keldora {
namespace {

using jpegtest::Rgb8;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// From icc-profiles-free: an RGB profile of the Adobe RGB (1998) gamut, and a grey one.
const char* const kRgbProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char* const kGreyProfile = "/usr/share/color/icc/Gray.icc";

void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

std::string WithColourSpace(std::string profile, const char* space) {
  std::memcpy(profile.data() + 16, space, 4);
  return profile;
}

// Padded with zeros to `size` bytes, its size field set to match.
std::string Padded(std::string profile, size_t size) {
  profile.resize(size, '\0');
  PutU32(profile, 0, static_cast<uint32_t>(size));
  return profile;
}

// `jpeg` with the profile in APP2 "ICC_PROFILE" segments right after its start of image,
// cut into `parts` pieces (numbered 1 to parts).
std::string WithIccSegments(const std::string& jpeg, const std::string& profile, int parts) {
  std::string segments;
  const size_t piece = (profile.size() + parts - 1) / parts;
  for (int i = 0; i < parts; ++i) {
    const std::string chunk = profile.substr(i * piece, piece);
    const size_t length = 2 + 14 + chunk.size();
    segments += std::string("\xFF\xE2") + char(length >> 8) + char(length & 0xFF);
    segments += std::string("ICC_PROFILE\0", 12) + char(i + 1) + char(parts) + chunk;
  }
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

std::string PngBytes(const Rgb8& p, const std::string* profile) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &bytes, [](png_structp s, png_bytep d, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(s))->append(reinterpret_cast<char*>(d), n);
      }, nullptr);
  png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (profile)
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                 reinterpret_cast<png_const_bytep>(profile->data()), static_cast<png_uint_32>(profile->size()));
  png_write_info(png, info);
  for (int y = 0; y < p.height; ++y) png_write_row(png, &p.rgb[static_cast<size_t>(y) * p.width * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// A 16-bit RGB TIFF whose samples carry `p` in their high bytes and noise in the low ones.
void WriteTiff16(const std::string& path, const Rgb8& p, const std::string& profile) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(tif);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
  std::vector<uint16_t> row(static_cast<size_t>(p.width) * 3);
  for (int y = 0; y < p.height; ++y) {
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<uint16_t>(p.rgb[static_cast<size_t>(y) * row.size() + i] << 8 | ((i * 37 + y) & 0xFF));
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0), 1);
  }
  TIFFClose(tif);
}

// An 8-bit RGB PSD, raw planes, with the profile as image resource 1039 after another resource.
std::string PsdBytes(const Rgb8& p, const std::string& profile) {
  std::string s = "8BPS";
  auto u16 = [&](uint32_t v) { s += {char(v >> 8), char(v & 0xFF)}; };
  auto u32 = [&](uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); };
  u16(1);
  s.append(6, '\0');
  u16(3);
  u32(static_cast<uint32_t>(p.height));
  u32(static_cast<uint32_t>(p.width));
  u16(8);
  u16(3);
  u32(0);  // colour mode data
  std::string resources = "8BIM";
  resources += {char(0x03), char(0xED), 3, 'a', 'b', 'c'};  // resolution info, named "abc"
  resources += std::string("\0\0\0\3xyz\0", 8);              // three bytes, padded
  resources += "8BIM";
  resources += {char(0x04), char(0x0F), 0, 0};  // 1039, empty name padded
  std::string size(4, '\0');
  PutU32(size, 0, static_cast<uint32_t>(profile.size()));
  resources += size + profile;
  if (profile.size() % 2) resources += '\0';
  u32(static_cast<uint32_t>(resources.size()));
  s += resources;
  u32(0);  // layers
  u16(0);  // raw
  for (int c = 0; c < 3; ++c)
    for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) s += static_cast<char>(p.rgb[i * 3 + c]);
  return s;
}

// Stored pixel (c, r) of a square picture shown upright for Exif orientation 6.
Rgb8 TurnedRight(const Rgb8& p) {
  Rgb8 t{p.height, p.width, std::vector<uint8_t>(p.rgb.size())};
  for (int r = 0; r < p.height; ++r)
    for (int c = 0; c < p.width; ++c)
      std::memcpy(&t.rgb[(static_cast<size_t>(c) * t.width + (p.height - 1 - r)) * 3],
                  &p.rgb[(static_cast<size_t>(r) * p.width + c) * 3], 3);
  return t;
}

class IccProfiles : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::FileExists(kRgbProfile) || !testsupport::FileExists(kGreyProfile))
      GTEST_SKIP() << "no profiles from icc-profiles-free (scripts/install-deps.sh --test installs them)";
    rgb = ReadFile(kRgbProfile);
    ASSERT_EQ(rgb.substr(16, 4), "RGB ");
  }

  // cjpeg of the pixels at quality q, with the profile file when one is given.
  std::string Cjpeg(const Rgb8& p, int q, const std::string& profile = "") {
    WriteFile(in / "pixels.ppm", jpegtest::PpmBytes(p));
    std::vector<std::string> argv{"/usr/bin/cjpeg", "-quality", std::to_string(q)};
    if (!profile.empty()) {
      WriteFile(in / "profile.icc", profile);
      argv.insert(argv.end(), {"-icc", in / "profile.icc"});
    }
    argv.push_back(in / "pixels.ppm");
    return jpegtest::Tool(argv);
  }

  // The converter and the picture read whole convert `source` (240 x 240 upright, so the thumbnail holds its pixels
  // unscaled); each output must equal cjpeg of `pixels` with `profile`, or without any.
  void ExpectOutputs(const std::string& what, const std::string& source, const Rgb8& pixels,
                     const std::string& profile) {
    SCOPED_TRACE(what);
    const std::string thumb = Cjpeg(pixels, 65, profile), full = Cjpeg(pixels, 90, profile);
    for (bool streaming : {true, false}) {
      std::filesystem::remove_all(out.path() + "/x");
      std::filesystem::create_directory(out.path() + "/x");
      ASSERT_TRUE(streaming ? ConvertPicture(source, out / "x", "p").written
                            : testsupport::ConvertWhole(source, out / "x", "p"));
      EXPECT_TRUE(ReadFile(out / "x/tmb_p.jpg") == thumb) << "thumbnail, streaming " << streaming;
      EXPECT_TRUE(ReadFile(out / "x/p.jpg") == full) << "full size, streaming " << streaming;
      EXPECT_EQ(ReadFile(out / "x/p.jpg").find("ICC_PROFILE") != std::string::npos, !profile.empty());
    }
  }

  TempDir in, out;
  std::string rgb;
  const Rgb8 pattern = jpegtest::Pattern(240, 240, 7);
};

TEST_F(IccProfiles, JpegProfilesCarriedOrLeftBehind) {
  WriteFile(in / "plain.jpg", Cjpeg(pattern, 92));
  const std::string plain = ReadFile(in / "plain.jpg");
  const Rgb8 pixels = jpegtest::DjpegFast(in / "plain.jpg");
  std::string noAcsp = rgb;
  noAcsp[36] = 'x';
  std::string wrongSize = rgb;
  PutU32(wrongSize, 0, static_cast<uint32_t>(rgb.size() + 1));
  struct Case {
    const char* what;
    std::string file, carried;
  } cases[] = {
      {"one segment, as cjpeg writes it", Cjpeg(pattern, 92, rgb), rgb},
      {"two segments", WithIccSegments(plain, rgb, 2), rgb},
      {"the largest profile one segment holds", WithIccSegments(plain, Padded(rgb, 65519), 2), Padded(rgb, 65519)},
      {"one byte larger", WithIccSegments(plain, Padded(rgb, 65520), 2), ""},
      {"no acsp signature", WithIccSegments(plain, noAcsp, 1), ""},
      {"size field wrong", WithIccSegments(plain, wrongSize, 1), ""},
      {"shorter than a profile header", WithIccSegments(plain, Padded(rgb, 131), 1), ""},
      {"Lab profile", WithIccSegments(plain, WithColourSpace(rgb, "Lab "), 1), ""},
      {"segment 2 of 2 missing", WithIccSegments(plain, rgb, 2).erase(2, 4 + 14 + rgb.size() / 2), ""},
  };
  for (const auto& c : cases) {
    WriteFile(in / "src.jpg", c.file);
    ASSERT_EQ(jpegtest::DjpegFast(in / "src.jpg").rgb, pixels.rgb) << c.what;
    ExpectOutputs(c.what, in / "src.jpg", pixels, c.carried);
  }
}

TEST_F(IccProfiles, GreyAndCmykProfilesAreNotCarried) {
  // A grey JPEG with a GRAY profile, as cjpeg writes it: outputs as without the profile.
  WriteFile(in / "grey.jpg", jpegtest::Tool({"/usr/bin/cjpeg", "-grayscale", "-icc", kGreyProfile,
                                             (WriteFile(in / "g.ppm", jpegtest::PpmBytes(pattern)), in / "g.ppm")}));
  ASSERT_NE(ReadFile(in / "grey.jpg").find("ICC_PROFILE"), std::string::npos);
  ExpectOutputs("grey", in / "grey.jpg", jpegtest::DjpegFast(in / "grey.jpg"), "");

  // A CMYK JPEG with a CMYK profile: converted to RGB, so the profile no longer applies.
  const std::string cmyk = jpegtest::CmykJpeg(240, 240, JCS_CMYK, true, 90, [](int y, uint8_t* row) {
    for (int x = 0; x < 240; ++x) row[x * 4] = x, row[x * 4 + 1] = y, row[x * 4 + 2] = x ^ y, row[x * 4 + 3] = 30;
  });
  WriteFile(in / "plain-cmyk.jpg", cmyk);
  WriteFile(in / "cmyk.jpg", WithIccSegments(cmyk, WithColourSpace(rgb, "CMYK"), 1));
  Picture converted;
  testsupport::LoadPicture(in / "plain-cmyk.jpg", converted);
  ExpectOutputs("cmyk", in / "cmyk.jpg", jpegtest::HighBytes(converted), "");
}

TEST_F(IccProfiles, ExifTurnedJpegKeepsItsProfile) {
  WriteFile(in / "turned.jpg", jpegtest::WithExif(Cjpeg(pattern, 92, rgb), 6));
  ExpectOutputs("orientation 6", in / "turned.jpg", TurnedRight(jpegtest::DjpegFast(in / "turned.jpg")), rgb);
}

TEST_F(IccProfiles, PngTiffAndPsdProfilesAreCarried) {
  WriteFile(in / "p.png", PngBytes(pattern, &rgb));
  ExpectOutputs("PNG", in / "p.png", pattern, rgb);
  WriteTiff16(in / "p.tif", pattern, rgb);
  ExpectOutputs("16-bit TIFF", in / "p.tif", pattern, rgb);
  WriteFile(in / "p.psd", PsdBytes(pattern, rgb));
  ExpectOutputs("PSD", in / "p.psd", pattern, rgb);
  WriteFile(in / "odd.psd", PsdBytes(pattern, Padded(rgb, rgb.size() + 1)));  // an odd size, padded in the file
  ExpectOutputs("PSD, odd size", in / "odd.psd", pattern, Padded(rgb, rgb.size() + 1));

  // Left behind: a grey profile, and a damaged iCCP chunk (its CRC off), whose picture still loads.
  std::string grey = ReadFile(kGreyProfile);
  WriteTiff16(in / "g.tif", pattern, grey);
  ExpectOutputs("TIFF with a GRAY profile", in / "g.tif", pattern, "");
  WriteFile(in / "g.psd", PsdBytes(pattern, grey));
  ExpectOutputs("PSD with a GRAY profile", in / "g.psd", pattern, "");
  std::string png = PngBytes(pattern, &rgb);
  const size_t iccp = png.find("iCCP");
  ASSERT_NE(iccp, std::string::npos);
  const uint32_t length = static_cast<uint8_t>(png[iccp - 1]) | static_cast<uint8_t>(png[iccp - 2]) << 8;
  png[iccp + 4 + length] ^= 1;
  WriteFile(in / "bad-crc.png", png);
  ExpectOutputs("PNG with a bad iCCP CRC", in / "bad-crc.png", pattern, "");
}

TEST(IccProfile, SanityRules) {
  std::string p(132, '\0');
  PutU32(p, 0, 132);
  std::memcpy(p.data() + 16, "RGB ", 4);
  std::memcpy(p.data() + 36, "acsp", 4);
  const auto bytes = testsupport::Span;
  EXPECT_TRUE(IsCarriedIccProfile(bytes(p)));
  EXPECT_FALSE(IsCarriedIccProfile(bytes(p.substr(0, 131))));
  for (const char* space : {"GRAY", "CMYK", "Lab ", "rgb ", "XYZ "})
    EXPECT_FALSE(IsCarriedIccProfile(bytes(WithColourSpace(p, space)))) << space;
  EXPECT_TRUE(IsCarriedIccProfile(bytes(Padded(p, 65519))));
  EXPECT_FALSE(IsCarriedIccProfile(bytes(Padded(p, 65520))));
  std::string wrong = p + "x";
  EXPECT_FALSE(IsCarriedIccProfile(bytes(wrong)));
  EXPECT_TRUE(PsdIccProfile({}).empty());
}

}  // namespace
}  // namespace keldora
