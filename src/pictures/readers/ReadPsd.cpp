// Photoshop PSD (and PhotoDeluxe PDD, the same structure): the merged composite
// that follows the layer section, of 1, 8, 16 or 32 (float) bits a channel.
// Layers themselves are never read; the layer count's sign says whether the first
// channel after the colours is the composite's transparency.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "base/ByteReader.h"
#include "pictures/IccProfile.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

enum Mode : unsigned { kBitmap = 0, kGrey = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kMultichannel = 7, kDuotone = 8, kLab = 9 };

std::string N(uint64_t v) { return std::to_string(v); }

// PackBits into exactly out.size() bytes.
void UnpackBits(ByteSpan in, std::span<uint8_t> out) {
  size_t i = 0, o = 0;
  while (o < out.size()) {
    if (i >= in.size()) Fail("compressed row too short");
    int n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      size_t len = static_cast<size_t>(n) + 1;
      if (len > in.size() - i || len > out.size() - o) Fail("compressed row overruns");
      std::copy_n(in.data() + i, len, out.data() + o);
      i += len;
      o += len;
    } else if (n != -128) {
      size_t len = static_cast<size_t>(1 - n);
      if (i >= in.size() || len > out.size() - o) Fail("compressed row overruns");
      std::fill_n(out.data() + o, len, in[i++]);
      o += len;
    }
  }
}

// Whether the layer and mask section marks the merged picture as transparent: a
// negative layer count, in the layer info or, where that is empty (16- and 32-bit
// documents), in its Lr16/Lr32/Layr block. Anything unreadable there means no.
bool MergedHasAlpha(ByteSpan section, bool big) {
  try {
    ByteReader r(section);
    if (r.Remaining() == 0) return false;
    const uint64_t infoLength = big ? r.U64BE() : r.U32BE();
    if (infoLength >= 2) return static_cast<int16_t>(r.U16BE()) < 0;
    r.Skip(infoLength);
    r.Skip(r.U32BE());  // global layer mask
    while (r.Remaining() >= 12) {
      const uint32_t signature = r.U32BE(), key = r.U32BE();
      if (signature != 0x3842494D && signature != 0x38423634) return false;  // 8BIM, 8B64
      auto is = [key](const char* k) {
        return key == (uint32_t(k[0]) << 24 | uint32_t(k[1]) << 16 | uint32_t(k[2]) << 8 | uint32_t(k[3]));
      };
      const bool layers = is("Lr16") || is("Lr32") || is("Layr");
      const bool wide = big && (layers || is("LMsk") || is("Mt16") || is("Mt32") || is("Mtrn") || is("Alph") ||
                                is("FMsk") || is("lnk2") || is("FEid") || is("FXid") || is("PxSD"));
      const uint64_t length = wide ? r.U64BE() : r.U32BE();
      if (layers) return length >= 2 && static_cast<int16_t>(r.U16BE()) < 0;
      r.Skip(length + (length & 1));
    }
  } catch (const PictureError&) {
  }
  return false;
}

// Lab (D50) to sRGB, each 0..1 in and out of the usual ranges.
void LabToRgb(double L, double a, double b, double rgb[3]) {
  auto f = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
  double fy = (L + 16) / 116;
  double X = 0.9642 * f(fy + a / 500), Y = f(fy), Z = 0.8249 * f(fy - b / 200);
  // XYZ (D50) to linear sRGB, Bradford-adapted.
  double lin[3] = {3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z, -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z,
                   0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z};
  for (int i = 0; i < 3; ++i) {
    double v = std::clamp(lin[i], 0.0, 1.0);
    rgb[i] = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  }
}

}  // namespace

bool CheckPsd(ByteSpan data) {
  return data.size() >= 4 && data[0] == '8' && data[1] == 'B' && data[2] == 'P' && data[3] == 'S';
}

namespace {

struct Header {
  unsigned version = 0;
  unsigned channels = 0;
  int64_t height = 0;
  int64_t width = 0;
  unsigned depth = 0;  // bits a channel
  unsigned mode = 0;

  bool Big() const { return version == 2; }  // PSB: wider lengths and sizes
};

Header ReadHeader(ByteReader& r) {
  if (!CheckPsd(r.Bytes(4))) Fail("no 8BPS signature");
  Header h;
  h.version = r.U16BE();
  r.Skip(6);  // reserved
  h.channels = r.U16BE();
  h.height = r.U32BE();
  h.width = r.U32BE();
  h.depth = r.U16BE();
  h.mode = r.U16BE();
  return h;
}

// How many stored channels make up the colour (the alpha channel follows them);
// throws for a header we do not read.
unsigned ColourChannels(const Header& h) {
  if (h.version != 1 && h.version != 2) Fail("unknown version: " + N(h.version));
  const int64_t maxSide = h.Big() ? 300000 : 30000;
  if (h.channels < 1 || h.channels > 56) Fail("bad channel count: " + N(h.channels));
  if (h.width < 1 || h.height < 1 || h.width > maxSide || h.height > maxSide)
    Fail("bad size: " + N(h.width) + " x " + N(h.height));
  if ((h.mode == kBitmap ? h.depth != 1 : (h.depth != 8 && h.depth != 16 && h.depth != 32)) ||
      (h.mode == kIndexed && h.depth != 8))
    Fail("unsupported depth: " + N(h.depth) + " bits a channel in colour mode " + N(h.mode));
  unsigned used = 0;
  switch (h.mode) {
    case kBitmap:
    case kGrey:
    case kDuotone:
    case kIndexed: used = 1; break;
    case kRgb: used = 3; break;
    case kCmyk: used = 4; break;
    case kLab: used = 3; break;
    case kMultichannel: used = std::min(h.channels, 4u); break;
    default: Fail("unsupported colour mode: " + N(h.mode));
  }
  if (h.channels < used) Fail("too few channels for colour mode " + N(h.mode) + ": " + N(h.channels));
  return used;
}

}  // namespace

void DecodePsd(ByteSpan data, Picture& out, const ConversionContext& limits) {
  ByteReader r(data);
  const Header hdr = ReadHeader(r);
  unsigned used = ColourChannels(hdr);
  const unsigned channels = hdr.channels, depth = hdr.depth, mode = hdr.mode;
  const int64_t w = hdr.width, h = hdr.height;
  const bool big = hdr.Big();

  ByteSpan colourData = r.Bytes(r.U32BE());
  if (mode == kIndexed && colourData.size() < 768) Fail("palette missing");
  ByteSpan resources = r.Bytes(r.U32BE());
  ByteSpan layerSection = r.Bytes(big ? r.U64BE() : r.U32BE());
  // Bitmap, indexed and multichannel documents keep no merged transparency.
  const bool transparentModes = mode == kGrey || mode == kDuotone || mode == kRgb || mode == kCmyk || mode == kLab;
  const int alphaChannel = transparentModes && channels > used && MergedHasAlpha(layerSection, big) ? int(used) : -1;
  if (alphaChannel >= 0) ++used;
  const unsigned compression = r.U16BE();
  if (compression > 1) Fail("unsupported compression: " + N(compression));

  const size_t rowBytes = depth == 1 ? static_cast<size_t>((w + 7) / 8) : static_cast<size_t>(w) * (depth / 8);
  const uint64_t rows = static_cast<uint64_t>(h) * used;
  // Where each needed row's bytes lie, all checked against the file before allocating.
  std::vector<ByteSpan> rowData;
  rowData.reserve(static_cast<size_t>(rows));
  if (compression == 0) {
    if (!r.Has(rows * rowBytes)) Fail("pixel data truncated");
    for (uint64_t i = 0; i < rows; ++i) rowData.push_back(r.Bytes(rowBytes));
  } else {
    const uint64_t allRows = static_cast<uint64_t>(h) * channels;
    const unsigned countBytes = big ? 4 : 2;
    if (!r.Has(allRows * countBytes)) Fail("row table truncated");
    ByteReader counts(data, r.Pos());
    r.Skip(allRows * countBytes);
    // PackBits yields at most 128 bytes per two-byte packet: a shorter row cannot fill its width.
    const uint64_t leastRow = (rowBytes + 127) / 128 * 2;
    for (uint64_t i = 0; i < rows; ++i) {
      uint64_t n = big ? counts.U32BE() : counts.U16BE();
      if (n < leastRow) Fail("compressed row too short");
      rowData.push_back(r.Bytes(n));
    }
  }
  AllocatePicture(out, w, h, limits);

  std::vector<uint8_t> unpacked(compression == 1 ? rowBytes * used : 0);
  std::vector<const uint8_t*> planes(used);
  for (int64_t y = 0; y < h; ++y) {
    for (unsigned c = 0; c < used; ++c) {
      ByteSpan src = rowData[static_cast<size_t>(c * static_cast<uint64_t>(h) + static_cast<uint64_t>(y))];
      if (compression == 1) {
        std::span<uint8_t> dst(unpacked.data() + c * rowBytes, rowBytes);
        UnpackBits(src, dst);
        planes[c] = dst.data();
      } else {
        planes[c] = src.data();
      }
    }
    // Sample i of plane c, as 16 bits; floats clamped to [0, 1] first.
    auto sample = [&](unsigned c, int64_t i) -> uint32_t {
      const uint8_t* p = planes[c];
      if (depth == 32) {
        const uint32_t bits = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) |
                              (uint32_t{p[4 * i + 2]} << 8) | p[4 * i + 3];
        const float f = std::bit_cast<float>(bits);
        if (!(f > 0)) return 0;  // NaN too
        return f >= 1 ? 65535 : static_cast<uint32_t>(std::lround(double{f} * 65535));
      }
      return depth == 8 ? Widen8(p[i]) : static_cast<uint32_t>((p[2 * i] << 8) | p[2 * i + 1]);
    };
    uint16_t* dst = out.Row(static_cast<int32_t>(y));
    for (int64_t x = 0; x < w; ++x, dst += 4) {
      uint32_t red, green, blue, alpha = 65535;
      switch (mode) {
        case kBitmap: {
          const bool ink = MsbBit(planes[0], static_cast<uint64_t>(x));
          red = green = blue = ink ? 0 : 65535;
          break;
        }
        case kGrey:
        case kDuotone: red = green = blue = sample(0, x); break;
        case kIndexed: {
          unsigned i = planes[0][x];
          red = Widen8(colourData[i]);
          green = Widen8(colourData[256 + i]);
          blue = Widen8(colourData[512 + i]);
          break;
        }
        case kRgb:
          red = sample(0, x);
          green = sample(1, x);
          blue = sample(2, x);
          break;
        case kCmyk:
        case kMultichannel:
          if (used >= 3) {
            // Ink is stored inverted: a stored value is the paper left showing.
            uint32_t k = used >= 4 ? sample(3, x) : 65535;
            if (depth == 8) {
              uint32_t k8 = k >> 8;
              red = Widen8(((sample(0, x) >> 8) * k8 + 127) / 255);
              green = Widen8(((sample(1, x) >> 8) * k8 + 127) / 255);
              blue = Widen8(((sample(2, x) >> 8) * k8 + 127) / 255);
            } else {
              red = (sample(0, x) * k + 32767) / 65535;
              green = (sample(1, x) * k + 32767) / 65535;
              blue = (sample(2, x) * k + 32767) / 65535;
            }
          } else {
            red = green = blue = sample(0, x);
          }
          break;
        default: {  // Lab
          double rgb[3];
          LabToRgb(sample(0, x) * (100.0 / 65535), sample(1, x) / 257.0 - 128, sample(2, x) / 257.0 - 128, rgb);
          red = static_cast<uint32_t>(std::lround(rgb[0] * 65535));
          green = static_cast<uint32_t>(std::lround(rgb[1] * 65535));
          blue = static_cast<uint32_t>(std::lround(rgb[2] * 65535));
          break;
        }
      }
      if (alphaChannel >= 0) alpha = sample(static_cast<unsigned>(alphaChannel), x);
      dst[0] = static_cast<uint16_t>(red);
      dst[1] = static_cast<uint16_t>(green);
      dst[2] = static_cast<uint16_t>(blue);
      dst[3] = static_cast<uint16_t>(alpha);
    }
  }
  out.iccProfile = CarriedIccProfile(PsdIccProfile(resources));
}

}  // namespace keldora
