// The TIFF reader on every sample layout libtiff writes: files made here with
// libtiff itself from known samples, one row per layout, each decoded pixel
// checked against the widening, CMYK and alpha rules worked out from the samples.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/PictureFormats.h"

using testsupport::LoadPicture;
using keldora::Picture;

namespace {

constexpr int kW = 5, kH = 3;  // odd width: packed rows end inside a byte

constexpr int kNoAlpha = -1;

struct Layout {
  const char* name;
  uint16_t photometric;
  uint16_t bps;
  uint16_t colours;  // colour samples; one more when `extra` names an alpha
  uint16_t format = SAMPLEFORMAT_UINT;
  uint16_t planar = PLANARCONFIG_CONTIG;
  int extra = kNoAlpha;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = PREDICTOR_NONE;
  bool bigEndian = false;
};

bool IsFloat(const Layout& l) { return l.format == SAMPLEFORMAT_IEEEFP; }
uint16_t Spp(const Layout& l) { return static_cast<uint16_t>(l.colours + (l.extra == kNoAlpha ? 0 : 1)); }
uint64_t MaxLevel(const Layout& l) { return l.bps >= 64 ? UINT64_MAX : (uint64_t{1} << l.bps) - 1; }

uint32_t Mix(int x, int y, int s) {
  uint32_t h = static_cast<uint32_t>(x * 73856093) ^ static_cast<uint32_t>(y * 19349663) ^
               static_cast<uint32_t>((s + 1) * 83492791);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}

// The stored integer sample s of pixel (x, y): pixel (0, 0) is all zeros, (1, 0)
// all full scale, the rest spread over the range. Premultiplied colours never
// exceed their alpha.
uint64_t IntSample(const Layout& l, int x, int y, int s) {
  const uint64_t max = MaxLevel(l);
  if (x == 0 && y == 0) return 0;
  if (x == 1 && y == 0) return max;
  const uint64_t wide = (uint64_t{Mix(x, y, s)} << 32) | Mix(y, x, s + 7);
  uint64_t v = max == UINT64_MAX ? wide : wide % (max + 1);
  if (l.extra == EXTRASAMPLE_ASSOCALPHA && s < l.colours) v = std::min(v, IntSample(l, x, y, l.colours));
  return v;
}

// Float samples in steps of 1/64 from -0.5 to 1.5 (exact in half precision too),
// so clamping is seen at both ends.
double FloatSample(int x, int y, int s) {
  if (x == 0 && y == 0) return 0.0;
  if (x == 1 && y == 0) return 1.0;
  return (static_cast<int>(Mix(x, y, s) % 129) - 32) / 64.0;
}

uint16_t ToHalf(double v) {
  // Only multiples of 1/64 within [-0.5, 1.5] arrive here; all are normal or zero.
  if (v == 0) return 0;
  const uint16_t sign = v < 0 ? 0x8000 : 0;
  int e = 0;
  const double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
  return static_cast<uint16_t>(sign | ((e - 1 + 15) << 10) | static_cast<uint16_t>(std::lround((m * 2 - 1) * 1024)));
}

// The raw bits of sample s, as libtiff expects them in host order.
uint64_t StoredBits(const Layout& l, int x, int y, int s) {
  if (!IsFloat(l)) return IntSample(l, x, y, s);
  const double v = FloatSample(x, y, s);
  if (l.bps == 16) return ToHalf(v);
  if (l.bps == 32) return std::bit_cast<uint32_t>(static_cast<float>(v));
  return std::bit_cast<uint64_t>(v);
}

void PutSample(std::vector<uint8_t>& row, size_t i, uint16_t bps, uint64_t v) {
  if (bps % 8 == 0) {
    const size_t n = bps / 8;
    for (size_t b = 0; b < n; ++b) {
      const size_t shift = std::endian::native == std::endian::little ? b * 8 : (n - 1 - b) * 8;
      row[i * n + b] = static_cast<uint8_t>(v >> shift);
    }
    return;
  }
  for (uint16_t b = 0; b < bps; ++b) {  // most significant bit first
    const size_t bit = i * bps + b;
    if ((v >> (bps - 1 - b)) & 1) row[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  }
}

// A 16-bit colour map with entries above 255, so it cannot pass for an 8-bit one.
uint16_t MapEntry(uint32_t i, int c) { return static_cast<uint16_t>((i * 7919u + c * 20011u + 300u) & 0xffff); }

std::string WriteTiff(const std::string& path, const Layout& l) {
  TIFF* tif = TIFFOpen(path.c_str(), l.bigEndian ? "wb" : "wl");
  if (!tif) return "cannot create " + path;
  const uint16_t spp = Spp(l);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t{kW});
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t{kH});
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bps);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t{2});
  if (l.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
  if (l.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  if (l.extra != kNoAlpha) {
    const uint16_t types[1] = {static_cast<uint16_t>(l.extra)};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t{1}, types);
  }
  std::vector<uint16_t> map[3];
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    for (int c = 0; c < 3; ++c)
      for (uint32_t i = 0; i < (1u << l.bps); ++i) map[c].push_back(MapEntry(i, c));
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  const bool planar = l.planar == PLANARCONFIG_SEPARATE;
  const int planes = planar ? spp : 1, perPixel = planar ? 1 : spp;
  std::string error;
  for (int p = 0; p < planes && error.empty(); ++p)
    for (int y = 0; y < kH && error.empty(); ++y) {
      std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)) + 8, 0);
      for (int x = 0; x < kW; ++x)
        for (int k = 0; k < perPixel; ++k)
          PutSample(row, static_cast<size_t>(x * perPixel + k), l.bps, StoredBits(l, x, y, planar ? p : k));
      if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(p)) < 0)
        error = "TIFFWriteScanline failed";
    }
  TIFFClose(tif);
  return error;
}

// What the picture must hold, worked out from the samples by the picture model's
// rules: integers widen as v * 65535 / max, rounded; floats clamp to [0, 1];
// associated alpha is divided out (0 where alpha is 0); CMYK inks leave
// (65535 - ink) * (65535 - black) / 65535 of the paper (at 8 bits for 8-bit inks).
uint16_t Widen(const Layout& l, int x, int y, int s) {
  if (IsFloat(l)) {
    const double v = std::clamp(FloatSample(x, y, s), 0.0, 1.0);
    return static_cast<uint16_t>(std::lround(v * 65535));
  }
  const unsigned __int128 v = IntSample(l, x, y, s), max = MaxLevel(l);
  return static_cast<uint16_t>((v * 65535 + max / 2) / max);
}

std::vector<uint16_t> Expected(const Layout& l, int x, int y) {
  const uint32_t alpha = l.extra == kNoAlpha ? 65535 : Widen(l, x, y, l.colours);
  std::vector<uint32_t> c;
  for (int s = 0; s < l.colours; ++s) c.push_back(Widen(l, x, y, s));
  if (l.extra == EXTRASAMPLE_ASSOCALPHA)
    for (uint32_t& v : c) v = alpha == 0 ? 0 : std::min<uint32_t>(65535, (v * 65535 + alpha / 2) / alpha);
  switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK: return {uint16_t(c[0]), uint16_t(c[0]), uint16_t(c[0]), uint16_t(alpha)};
    case PHOTOMETRIC_MINISWHITE: {
      const auto g = static_cast<uint16_t>(65535 - c[0]);
      return {g, g, g, uint16_t(alpha)};
    }
    case PHOTOMETRIC_PALETTE: {
      const auto i = static_cast<uint32_t>(IntSample(l, x, y, 0));
      return {MapEntry(i, 0), MapEntry(i, 1), MapEntry(i, 2), 65535};
    }
    case PHOTOMETRIC_SEPARATED: {
      // Inks of up to 8 bits by the 8-bit rule of CMYK JPEGs, widened.
      const bool eightBit = !IsFloat(l) && l.bps <= 8 && l.extra != EXTRASAMPLE_ASSOCALPHA;
      std::vector<uint16_t> rgb;
      for (int k = 0; k < 3; ++k)
        rgb.push_back(eightBit ? static_cast<uint16_t>(((255 - c[k] / 257) * (255 - c[3] / 257) + 127) / 255 * 257)
                               : static_cast<uint16_t>(((65535 - c[k]) * (65535 - c[3]) + 32767) / 65535));
      rgb.push_back(static_cast<uint16_t>(alpha));
      return rgb;
    }
    default: return {uint16_t(c[0]), uint16_t(c[1]), uint16_t(c[2]), uint16_t(alpha)};
  }
}

constexpr uint16_t kGrey = PHOTOMETRIC_MINISBLACK, kRgb = PHOTOMETRIC_RGB, kCmyk = PHOTOMETRIC_SEPARATED;
constexpr uint16_t kFloat = SAMPLEFORMAT_IEEEFP, kUint = SAMPLEFORMAT_UINT;
constexpr uint16_t kContig = PLANARCONFIG_CONTIG, kPlanar = PLANARCONFIG_SEPARATE;
constexpr int kAssoc = EXTRASAMPLE_ASSOCALPHA, kUnassoc = EXTRASAMPLE_UNASSALPHA;

const Layout kLayouts[] = {
    {"Rgb2", kRgb, 2, 3},
    {"Rgb4Planar", kRgb, 4, 3, kUint, kPlanar},
    {"Grey10", kGrey, 10, 1},
    {"Grey12BigEndianLzw", kGrey, 12, 1, kUint, kContig, kNoAlpha, COMPRESSION_LZW, PREDICTOR_NONE, true},
    {"Grey14", kGrey, 14, 1},
    {"WhiteIsZero12", PHOTOMETRIC_MINISWHITE, 12, 1},
    {"Grey24BigEndian", kGrey, 24, 1, kUint, kContig, kNoAlpha, COMPRESSION_NONE, PREDICTOR_NONE, true},
    {"Grey32Deflate", kGrey, 32, 1, kUint, kContig, kNoAlpha, COMPRESSION_ADOBE_DEFLATE},
    {"Rgb12Planar", kRgb, 12, 3, kUint, kPlanar},
    {"Rgb24", kRgb, 24, 3},
    {"Rgb24PlanarBigEndian", kRgb, 24, 3, kUint, kPlanar, kNoAlpha, COMPRESSION_NONE, PREDICTOR_NONE, true},
    {"Rgb32Planar", kRgb, 32, 3, kUint, kPlanar},
    {"Rgb32HorizontalPredictor", kRgb, 32, 3, kUint, kContig, kNoAlpha, COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
    {"Rgba14Unassociated", kRgb, 14, 3, kUint, kContig, kUnassoc},
    {"Palette4", PHOTOMETRIC_PALETTE, 4, 1},
    {"Palette16", PHOTOMETRIC_PALETTE, 16, 1},
    {"Palette16BigEndian", PHOTOMETRIC_PALETTE, 16, 1, kUint, kContig, kNoAlpha, COMPRESSION_NONE, PREDICTOR_NONE, true},
    {"Cmyk8", kCmyk, 8, 4},
    {"Cmyk8Planar", kCmyk, 8, 4, kUint, kPlanar},
    {"Cmyk4", kCmyk, 4, 4},
    {"Cmyk16", kCmyk, 16, 4},
    {"Cmyk16PlanarBigEndian", kCmyk, 16, 4, kUint, kPlanar, kNoAlpha, COMPRESSION_NONE, PREDICTOR_NONE, true},
    {"Cmyka16Unassociated", kCmyk, 16, 4, kUint, kContig, kUnassoc, COMPRESSION_LZW},
    {"Cmyka8AssociatedPlanar", kCmyk, 8, 4, kUint, kPlanar, kAssoc},
    {"Rgba8Associated", kRgb, 8, 3, kUint, kContig, kAssoc},
    {"Rgba16AssociatedPlanar", kRgb, 16, 3, kUint, kPlanar, kAssoc, COMPRESSION_ADOBE_DEFLATE},
    {"GreyAlpha8Associated", kGrey, 8, 1, kUint, kContig, kAssoc},
    {"GreyHalf", kGrey, 16, 1, kFloat},
    {"RgbHalfFloatPredictor", kRgb, 16, 3, kFloat, kContig, kNoAlpha, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT},
    {"GreyFloat32BigEndian", kGrey, 32, 1, kFloat, kContig, kNoAlpha, COMPRESSION_NONE, PREDICTOR_NONE, true},
    {"RgbaFloat32Planar", kRgb, 32, 3, kFloat, kPlanar, kUnassoc},
    {"RgbFloat32FloatPredictorLzw", kRgb, 32, 3, kFloat, kContig, kNoAlpha, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT},
    {"RgbFloat64", kRgb, 64, 3, kFloat},
    {"RgbFloat64FloatPredictor", kRgb, 64, 3, kFloat, kContig, kNoAlpha, COMPRESSION_ADOBE_DEFLATE,
     PREDICTOR_FLOATINGPOINT},
    // (libtiff 4.5 writes the floating-point predictor wrongly into big-endian files,
    // so the predictor rows are little-endian.)
    {"GreyFloat64FloatPredictorLzw", kGrey, 64, 1, kFloat, kContig, kNoAlpha, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT},
    {"CmykFloat32", kCmyk, 32, 4, kFloat},
};

class TiffLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(TiffLayout, DecodesEverySample) {
  const Layout& l = GetParam();
  testsupport::TempDir tmp;
  const std::string file = tmp / "a.tif";
  ASSERT_EQ(WriteTiff(file, l), "");
  Picture p;
  testsupport::LoadPicture(file, p);
  ASSERT_EQ(p.width, kW);
  ASSERT_EQ(p.height, kH);
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::vector<uint16_t> want = Expected(l, x, y);
      const uint16_t* px = p.Row(y) + x * 4;
      const std::vector<uint16_t> got(px, px + 4);
      if (got != want && ++wrong <= 3)
        ADD_FAILURE() << "(" << x << ", " << y << "): got " << got[0] << " " << got[1] << " " << got[2] << " " << got[3]
                      << ", want " << want[0] << " " << want[1] << " " << want[2] << " " << want[3];
    }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
