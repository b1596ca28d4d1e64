// TIFF through libtiff, first directory only, opened over the bytes in memory.
//
// Grey, palette, RGB(A) and CMYK(A) data goes through our own sample path: integer
// samples of 1 to 16, 24 or 32 bits (palettes up to 16 bits) and IEEE floats of 16,
// 32 or 64 bits, contiguous or planar, widened exactly to 16 bits; associated alpha
// is divided out, so colours are never premultiplied. Everything else libtiff knows
// how to render (YCbCr, Lab, old JPEG, LogLuv) goes through TIFFRGBAImage at 8 bits.
// Both read the picture in stored order; the Orientation tag is applied afterwards
// in one place.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pictures/IccProfile.h"
#include "pictures/Orientation.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

// One per decode: the bytes, the read position and the first error libtiff reported.
struct TiffSource {
  ByteSpan data;
  uint64_t pos = 0;
  std::string error;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
  auto* src = static_cast<TiffSource*>(h);
  if (size <= 0 || src->pos >= src->data.size()) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), src->data.size() - src->pos);
  std::memcpy(buf, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? src->pos : src->data.size();
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  src->pos = base + off;
  return src->pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<TiffSource*>(h)->data.size(); }

// libtiff only reads through the mapping, so the caller's buffer serves as one.
int MapProc(thandle_t h, void** base, toff_t* size) {
  auto* src = static_cast<TiffSource*>(h);
  *base = const_cast<uint8_t*>(src->data.data());
  *size = src->data.size();
  return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int OnTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* src = static_cast<TiffSource*>(user);
  if (src && src->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    src->error = std::string(module ? module : "TIFF") + ": " + text;
  }
  return 1;  // handled: no global handler runs
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

[[noreturn]] void Fail(const TiffSource& src, const std::string& what) {
  throw PictureError(what + (src.error.empty() ? std::string() : " (" + src.error + ")"));
}

enum class Kind { Grey, Palette, Rgb, Cmyk };

// The layout of the first directory, as far as our own sample path needs it.
struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t spp = 1, bps = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  int alphaSample = -1;  // sample index of the alpha channel, if any
  bool associatedAlpha = false;  // colours stored multiplied by alpha
  Kind kind = Kind::Grey;
  bool minIsWhite = false;
};

// Whether our sample path can read this directory exactly.
bool DirectPathFits(TIFF* tif, Layout& l) {
  const bool isFloat = l.sampleFormat == SAMPLEFORMAT_IEEEFP;
  if (isFloat) {
    if (l.bps != 16 && l.bps != 32 && l.bps != 64) return false;
  } else {
    if (l.sampleFormat != SAMPLEFORMAT_UINT && l.sampleFormat != SAMPLEFORMAT_VOID) return false;
    if (l.bps > 16 && l.bps != 24 && l.bps != 32) return false;
  }
  if (l.compression == COMPRESSION_OJPEG) return false;
  int colours = 0;
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      l.kind = Kind::Grey;
      l.minIsWhite = l.photometric == PHOTOMETRIC_MINISWHITE;
      colours = 1;
      break;
    case PHOTOMETRIC_PALETTE:
      l.kind = Kind::Palette;
      colours = 1;
      if (isFloat || l.bps > 16) return false;
      break;
    case PHOTOMETRIC_RGB:
      l.kind = Kind::Rgb;
      colours = 3;
      break;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inkSet = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
      if (inkSet != INKSET_CMYK) return false;
      l.kind = Kind::Cmyk;
      colours = 4;
      break;
    }
    default:
      return false;
  }
  if (l.spp < colours) return false;
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 && extraTypes &&
      l.spp > colours && (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
    l.alphaSample = colours;
    l.associatedAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  // A fourth sample that is not declared as alpha carries nothing we show.
  return true;
}

class DirectReader {
public:
  DirectReader(TIFF* tif, const Layout& l, Picture& pic, const TiffSource& src)
      : tif_(tif), l_(l), pic_(pic), src_(src) {}

  void Read() {
    if (l_.kind == Kind::Palette) LoadColormap();
    isFloat_ = l_.sampleFormat == SAMPLEFORMAT_IEEEFP;
    if (!isFloat_ && l_.bps < 16) levels_ = WideningTable((1u << l_.bps) - 1);
    if (l_.kind == Kind::Cmyk) {
      // The black ink has no channel of its own in the picture until the conversion.
      try {
        black_.resize(static_cast<size_t>(l_.width) * l_.height);
      } catch (const std::bad_alloc&) {
        throw PictureError("out of memory for the black ink");
      }
    }
    const int planes = l_.planar == PLANARCONFIG_SEPARATE ? l_.spp : 1;
    samplesPerPixel_ = l_.planar == PLANARCONFIG_SEPARATE ? 1 : l_.spp;
    if (TIFFIsTiled(tif_))
      ReadTiles(planes);
    else
      ReadStrips(planes);
    Finish();
  }

private:
  void LoadColormap() {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) Fail(src_, "palette picture without a colour map");
    const size_t n = size_t{1} << l_.bps;
    // Some writers store 8-bit values in the 16-bit colour map; libtiff guesses the
    // same way: if no entry exceeds 255, the map is taken as 8-bit.
    bool eightBit = true;
    for (size_t i = 0; i < n && eightBit; ++i) eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
    colormap_.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
      colormap_[i * 3 + 0] = eightBit ? Widen8(r[i]) : r[i];
      colormap_[i * 3 + 1] = eightBit ? Widen8(g[i]) : g[i];
      colormap_[i * 3 + 2] = eightBit ? Widen8(b[i]) : b[i];
    }
  }

  std::vector<uint8_t, ZeroedAllocator<uint8_t>>& Buffer(tmsize_t size) {
    if (size <= 0) Fail(src_, "bad strip or tile size");
    if (buffer_.size() < static_cast<size_t>(size)) {
      try {
        buffer_.resize(static_cast<size_t>(size));
      } catch (const std::bad_alloc&) {
        throw PictureError("out of memory for a strip");
      }
    }
    return buffer_;
  }

  void ReadStrips(int planes) {
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > l_.height) rps = l_.height;
    const uint32_t stripsPerPlane = (l_.height + rps - 1) / rps;
    if (static_cast<uint64_t>(stripsPerPlane) * static_cast<uint64_t>(planes) > TIFFNumberOfStrips(tif_))
      Fail(src_, "fewer strips than the picture needs");
    const size_t rowBytes = RowBytes(l_.width);
    auto& buf = Buffer(TIFFStripSize(tif_));
    for (int p = 0; p < planes; ++p) {
      for (uint32_t s = 0; s < stripsPerPlane; ++s) {
        const uint32_t y0 = s * rps, rows = std::min(rps, l_.height - y0);
        tmsize_t got = TIFFReadEncodedStrip(tif_, static_cast<uint32_t>(p) * stripsPerPlane + s, buf.data(),
                                            static_cast<tmsize_t>(rowBytes * rows));
        if (got < 0 || static_cast<size_t>(got) < rowBytes * rows) Fail(src_, "damaged strip");
        for (uint32_t r = 0; r < rows; ++r) PlaceRow(buf.data() + r * rowBytes, 0, y0 + r, l_.width, p);
      }
    }
  }

  void ReadTiles(int planes) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) Fail(src_, "tile without a size");
    const size_t rowBytes = RowBytes(tw);
    auto& buf = Buffer(TIFFTileSize(tif_));
    if (buf.size() < rowBytes * th) Fail(src_, "bad tile size");
    for (int p = 0; p < planes; ++p) {
      for (uint32_t y0 = 0; y0 < l_.height; y0 += th) {
        for (uint32_t x0 = 0; x0 < l_.width; x0 += tw) {
          const uint32_t tile = TIFFComputeTile(tif_, x0, y0, 0, static_cast<uint16_t>(p));
          if (TIFFReadEncodedTile(tif_, tile, buf.data(), static_cast<tmsize_t>(rowBytes * th)) < 0)
            Fail(src_, "damaged tile");
          const uint32_t rows = std::min(th, l_.height - y0), cols = std::min(tw, l_.width - x0);
          for (uint32_t r = 0; r < rows; ++r) PlaceRow(buf.data() + r * rowBytes, x0, y0 + r, cols, p);
        }
      }
    }
  }

  // Associated alpha divided out, then CMYK inks turned into RGB by the rule the
  // JPEG reader uses: each colour is what its ink and the black ink leave of the paper.
  // Inks of up to 8 bits (whose levels are all multiples of 257) take that rule at 8
  // bits, as JPEG and PSD do, so one picture gives the same colours in each format.
  void Finish() {
    const bool unpremultiply = l_.associatedAlpha;
    const bool eightBit = !isFloat_ && l_.bps <= 8 && !unpremultiply;
    if (!unpremultiply && l_.kind != Kind::Cmyk) return;
    uint16_t* px = pic_.pixels.data();
    const size_t count = static_cast<size_t>(l_.width) * l_.height;
    for (size_t i = 0; i < count; ++i, px += 4) {
      uint32_t c[4] = {px[0], px[1], px[2], l_.kind == Kind::Cmyk ? black_[i] : 0u};
      if (unpremultiply) {
        const uint32_t a = px[3];
        for (uint32_t& v : c) v = a == 0 ? 0 : std::min<uint32_t>(65535, (v * 65535u + a / 2) / a);
      }
      if (l_.kind == Kind::Cmyk && eightBit) {
        const uint32_t paper = 255 - c[3] / 257;
        for (int k = 0; k < 3; ++k) c[k] = Widen8(((255 - c[k] / 257) * paper + 127) / 255);
      } else if (l_.kind == Kind::Cmyk) {
        const uint32_t paper = 65535 - c[3];
        for (int k = 0; k < 3; ++k) c[k] = ((65535 - c[k]) * paper + 32767) / 65535;
      }
      for (int k = 0; k < 3; ++k) px[k] = static_cast<uint16_t>(c[k]);
    }
  }

  size_t RowBytes(uint32_t width) const {
    return (static_cast<size_t>(width) * samplesPerPixel_ * l_.bps + 7) / 8;
  }

  // Sample i of a packed row, as stored. libtiff swaps samples of 16, 24, 32 and
  // 64 bits to host order; other widths are a bit stream, most significant bit first.
  uint64_t Sample(const uint8_t* row, size_t i) const {
    switch (l_.bps) {
      case 8: return row[i];
      case 16: {
        uint16_t v;
        std::memcpy(&v, row + i * 2, 2);
        return v;
      }
      case 24: {
        const uint8_t* p = row + i * 3;
        return std::endian::native == std::endian::little ? p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16)
                                                          : (uint32_t{p[0]} << 16) | (p[1] << 8) | p[2];
      }
      case 32: {
        uint32_t v;
        std::memcpy(&v, row + i * 4, 4);
        return v;
      }
      case 64: {
        uint64_t v;
        std::memcpy(&v, row + i * 8, 8);
        return v;
      }
    }
    return MsbBits(row, i, l_.bps);
  }

  // A stored sample widened to 16 bits: integers as v * 65535 / (2^bps - 1),
  // rounded; floats clamped to [0, 1], then times 65535, rounded.
  uint16_t Level(uint64_t v) const {
    if (isFloat_) {
      double f;
      if (l_.bps == 64) {
        std::memcpy(&f, &v, 8);
      } else if (l_.bps == 32) {
        float g;
        const uint32_t bits = static_cast<uint32_t>(v);
        std::memcpy(&g, &bits, 4);
        f = g;
      } else {
        f = HalfToDouble(static_cast<uint16_t>(v));
      }
      if (!(f > 0)) return 0;  // NaN too
      return f >= 1 ? 65535 : static_cast<uint16_t>(std::lround(f * 65535));
    }
    if (l_.bps < 16) return levels_[v];
    if (l_.bps == 16) return static_cast<uint16_t>(v);
    return WidenBits(v, l_.bps);
  }

  static double HalfToDouble(uint16_t h) {
    const int exponent = (h >> 10) & 0x1f;
    const double mantissa = h & 0x3ff;
    const double magnitude = exponent == 0    ? std::ldexp(mantissa, -24)
                             : exponent == 31 ? (mantissa != 0 ? NAN : INFINITY)
                                              : std::ldexp(mantissa + 1024, exponent - 25);
    return (h & 0x8000) ? -magnitude : magnitude;
  }

  // Puts `count` pixels of one decoded row (all samples, or only sample `plane`
  // when planes are separate) at (x0, y) of the picture.
  void PlaceRow(const uint8_t* row, uint32_t x0, uint32_t y, uint32_t count, int plane) {
    uint16_t* dst = pic_.Row(static_cast<int32_t>(y)) + static_cast<size_t>(x0) * 4;
    const size_t spp = samplesPerPixel_;
    const int firstSample = l_.planar == PLANARCONFIG_SEPARATE ? plane : 0;
    // At most five of a pixel's samples are shown (colour and alpha); a header may claim
    // thousands, and only those few are visited per pixel.
    size_t shown[5];
    int shownCount = 0;
    for (size_t k = 0; k < spp && shownCount < 5; ++k) {
      const int sample = firstSample + static_cast<int>(k);
      const int colours = l_.kind == Kind::Cmyk ? 4 : l_.kind == Kind::Rgb ? 3 : 1;
      if (sample == l_.alphaSample || sample < colours) shown[shownCount++] = k;
    }
    uint16_t* black = l_.kind == Kind::Cmyk ? black_.data() + static_cast<size_t>(y) * l_.width + x0 : nullptr;
    // Opaque unless the file says otherwise; set here, row by row, so that rows the file
    // never delivers are never touched.
    const bool opaque = l_.alphaSample < 0;
    for (uint32_t x = 0; x < count; ++x, dst += 4) {
      if (opaque) dst[3] = 65535;
      for (int i = 0; i < shownCount; ++i) {
        const size_t k = shown[i];
        const int sample = firstSample + static_cast<int>(k);
        const uint64_t v = Sample(row, x * spp + k);
        if (sample == l_.alphaSample) {
          dst[3] = Level(v);
        } else if (l_.kind == Kind::Cmyk && sample == 3) {
          black[x] = Level(v);
        } else if (l_.kind == Kind::Rgb || l_.kind == Kind::Cmyk) {
          dst[sample] = Level(v);
        } else if (l_.kind == Kind::Palette) {
          std::memcpy(dst, &colormap_[v * 3], 6);
        } else {
          uint16_t g = Level(v);
          if (l_.minIsWhite) g = static_cast<uint16_t>(65535 - g);
          dst[0] = dst[1] = dst[2] = g;
        }
      }
    }
  }

  TIFF* tif_;
  const Layout& l_;
  Picture& pic_;
  const TiffSource& src_;
  std::vector<uint16_t> colormap_;
  std::vector<uint8_t, ZeroedAllocator<uint8_t>> buffer_;  // committed as strips arrive
  std::vector<uint16_t> levels_;
  std::vector<uint16_t, ZeroedAllocator<uint16_t>> black_;  // committed as rows arrive
  size_t samplesPerPixel_ = 1;
  bool isFloat_ = false;
};

struct RgbaImageEnder {
  void operator()(TIFFRGBAImage* img) const { TIFFRGBAImageEnd(img); }
};

// libtiff's renderer for everything else: 8-bit RGBA, widened.
void ReadThroughRgba(TIFF* tif, Picture& pic, const TiffSource& src) {
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif, message)) Fail(src, std::string("unsupported kind: ") + message);
  TIFFRGBAImage img{};
  if (!TIFFRGBAImageBegin(&img, tif, 1, message)) Fail(src, std::string("cannot render: ") + message);
  std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> ender(&img);
  // Asking for the stored orientation makes libtiff neither flip nor turn: rows come
  // in file order, and the Orientation tag is applied once, by the caller.
  img.req_orientation = img.orientation;
  const size_t w = static_cast<size_t>(pic.width), h = static_cast<size_t>(pic.height);
  if (img.width != w || img.height != h) Fail(src, "size changed while rendering");
  std::vector<uint32_t, ZeroedAllocator<uint32_t>> raster;  // committed as rows arrive
  try {
    raster.resize(w * h);
  } catch (const std::bad_alloc&) {
    throw PictureError("out of memory");
  }
  if (!TIFFRGBAImageGet(&img, raster.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h)))
    Fail(src, "damaged picture data");
  // libtiff premultiplies unassociated alpha and passes associated alpha as stored:
  // either way the colours come premultiplied, and are divided out here.
  const bool unpremultiply = img.alpha == EXTRASAMPLE_UNASSALPHA || img.alpha == EXTRASAMPLE_ASSOCALPHA;
  uint16_t* dst = pic.pixels.data();
  for (size_t i = 0; i < w * h; ++i, dst += 4) {
    const uint32_t px = raster[i];
    uint32_t r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px), a = TIFFGetA(px);
    if (unpremultiply && a != 0 && a != 255) {
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    dst[0] = Widen8(r);
    dst[1] = Widen8(g);
    dst[2] = Widen8(b);
    dst[3] = Widen8(a);
  }
}

}  // namespace

bool CheckTiff(ByteSpan data) {
  if (data.size() < 4) return false;
  const uint8_t* d = data.data();
  return (d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
         (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43));
}

void DecodeTiff(ByteSpan data, Picture& out, const ConversionContext& limits) {
  if (!CheckTiff(data)) throw PictureError("no signature");
  TiffSource src;
  src.data = data;
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) throw PictureError("out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnTiffError, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnTiffWarning, nullptr);
  // No single buffer inside libtiff may exceed what a picture may take.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                      static_cast<tmsize_t>(std::min<uint64_t>(limits.maxBytes, INT64_MAX)));
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("TIFF", "r", &src, ReadProc, WriteProc, SeekProc, CloseProc,
                                                          SizeProc, MapProc, UnmapProc, options.get()));
  if (!tif) Fail(src, "cannot read the first directory");

  Layout l;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &l.height))
    Fail(src, "no picture size");
  if (l.width == 0 || l.height == 0)
    Fail(src, "empty picture: " + std::to_string(l.width) + " x " + std::to_string(l.height));
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &l.orientation);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &l.compression);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) {
    // Files without the tag: the same guess libtiff's renderer makes.
    if (l.spp == 1) l.photometric = PHOTOMETRIC_MINISBLACK;
    else if (l.spp == 3) l.photometric = PHOTOMETRIC_RGB;
    else Fail(src, "no photometric interpretation for " + std::to_string(l.spp) + " samples a pixel");
  }
  if (l.spp == 0 || l.bps == 0)
    Fail(src, "no samples: " + std::to_string(l.spp) + " a pixel of " + std::to_string(l.bps) + " bits");
  // Complaints about odd tags while reading the directory did not stop it; from
  // here on an error means damaged picture data.
  src.error.clear();

  // Whatever libtiff would decode for this picture, in its own layout, must fit the
  // limit too (a header claiming 65535 samples per pixel fails here, not in malloc).
  const uint64_t blocks = TIFFIsTiled(tif.get()) ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
  const uint64_t blockSize = TIFFIsTiled(tif.get()) ? TIFFTileSize64(tif.get()) : TIFFStripSize64(tif.get());
  if (blocks == 0 || blockSize == 0) Fail(src, "no picture data");
  if (static_cast<unsigned __int128>(blocks) * blockSize > limits.maxBytes) Fail(src, "decoded data too large");

  Picture picture;
  AllocatePicture(picture, l.width, l.height, limits);
  if (DirectPathFits(tif.get(), l))
    DirectReader(tif.get(), l, picture, src).Read();
  else
    ReadThroughRgba(tif.get(), picture, src);
  // libtiff reports damaged data (bad fax codes, short strips) as errors while it
  // still fills the buffer; a picture it complained about is not shown.
  if (!src.error.empty()) Fail(src, "damaged picture data");
  ApplyOrientation(picture, l.orientation, limits);
  picture.iccProfile = TiffIccProfile(tif.get());
  out = std::move(picture);
}

}  // namespace keldora
