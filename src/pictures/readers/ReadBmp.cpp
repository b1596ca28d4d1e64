// Windows and OS/2 bitmaps: core (12-byte), OS/2 2.x (16 to 64-byte) and Windows
// v3/v4/v5 headers; palette, RLE4/RLE8, 16/24/32-bit with or without bit fields.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "base/ByteReader.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

// The compression codes as the header stores them.
enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };


// Formats masks in hexadecimal for error messages.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// A field of `bits` bits scaled to 0..65535.
uint16_t WidenField(uint32_t v, unsigned bits) { return bits == 5 ? Widen5(v) : WidenBits(v, bits); }

// One channel of a bit-field pixel: where it sits and a lookup from field to sample.
struct Field {
  unsigned shift = 0;
  unsigned bits = 0;
  std::vector<uint16_t> table;  // 1 << bits entries when bits <= 16

  // Finds the shift and width of a mask, e.g. 0x03E0 gives shift 5 and bits 5. A mask with bits
  // above the pixel's width, or with a gap such as 0x0F0F, fails. A zero mask leaves bits at 0, so
  // Get returns `absent`.
  void Init(uint32_t mask, unsigned pixelBits) {
    const uint32_t original = mask;
    if (pixelBits < 32 && (mask >> pixelBits) != 0) Fail("bit-field mask " + Hex(mask) + " wider than the pixel");
    if (mask == 0) return;
    while (!(mask & 1u)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1u) {
      mask >>= 1;
      ++bits;
    }
    if (mask != 0) Fail("bit-field mask " + Hex(original) + " is not contiguous");
    // A table is built only up to 16 bits (65536 entries); wider fields are widened pixel by pixel
    // in Get.
    if (bits <= 16) {
      table.resize(size_t{1} << bits);
      for (uint32_t v = 0; v < table.size(); ++v) table[v] = WidenField(v, bits);
    }
  }
  uint16_t Get(uint32_t pixel, uint16_t absent) const {
    if (bits == 0) return absent;
    // The shift is done in 64 bits so that a 32-bit field gets an all-ones mask.
    uint32_t v = (pixel >> shift) & static_cast<uint32_t>((uint64_t{1} << bits) - 1);
    return bits <= 16 ? table[v] : WidenField(v, bits);
  }
};

struct Header {
  uint32_t offBits = 0;
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;  // rows, always positive
  bool topDown = false;
  unsigned bpp = 0;
  uint32_t compression = kRgb;
  uint32_t sizeImage = 0;
  uint32_t colorsUsed = 0;
  bool core = false;
  bool windows = false;  // v3 and later: masks and BITFIELDS apply
  std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
  bool hasMasks = false;
  size_t paletteStart = 0;
};

// Reads the file header and the info header, fills in the masks and the palette's start, and
// checks that the compression and the depth agree. Fields that a short header lacks keep their
// defaults.
Header ReadHeader(ByteReader& r) {
  Header h;
  if (r.U8() != 'B' || r.U8() != 'M') Fail("no BM signature");
  r.Skip(8);
  h.offBits = r.U32LE();
  h.headerSize = r.U32LE();
  // The info header follows the 14-byte file header: signature 2, skipped size and reserved 8,
  // offBits 4.
  const size_t infoStart = 14;
  int64_t rawHeight = 0;
  // Core headers hold unsigned 16-bit sides, so they are never top-down.
  if (h.headerSize == 12) {
    h.core = true;
    h.width = r.U16LE();
    rawHeight = r.U16LE();
    r.Skip(2);  // planes
    h.bpp = r.U16LE();
  } else if (h.headerSize == 40 || h.headerSize == 52 || h.headerSize == 56 || h.headerSize == 108 ||
             h.headerSize == 124 || (h.headerSize >= 16 && h.headerSize <= 64)) {
    // Sizes from 16 to 64 bytes other than 40, 52 and 56 count as OS/2 2.x, with no masks or bit
    // fields.
    h.windows = h.headerSize == 40 || h.headerSize == 52 || h.headerSize == 56 || h.headerSize == 108 ||
                h.headerSize == 124;
    h.width = r.S32LE();
    rawHeight = r.S32LE();
    r.Skip(2);  // planes
    h.bpp = r.U16LE();
    if (h.headerSize >= 20) h.compression = r.U32LE();
    if (h.headerSize >= 24) h.sizeImage = r.U32LE();
    if (h.headerSize >= 36) {
      r.Skip(8);  // resolution
      h.colorsUsed = r.U32LE();
    }
  } else {
    Fail("unknown header size: " + std::to_string(h.headerSize) + " bytes");
  }
  if (h.width <= 0) Fail("width is not positive: " + std::to_string(h.width));
  if (rawHeight == 0) Fail("height is zero");
  h.topDown = rawHeight < 0;
  h.height = rawHeight < 0 ? -rawHeight : rawHeight;

  size_t afterHeader = infoStart + h.headerSize;
  // For OS/2 headers, codes 3 and 4 are not read as bit fields or JPEG and are rejected here.
  if (!h.windows && h.compression != kRgb && h.compression != kRle8 && h.compression != kRle4)
    Fail("unsupported OS/2 compression: " + std::to_string(h.compression));
  if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
    bool withAlpha = h.compression == kAlphaBitFields;
    // Behind a 40-byte header the masks are a separate block, so the palette starts after them.
    // Longer headers hold the masks themselves, 40 bytes into the info header, with alpha only
    // from 56 bytes on.
    if (h.headerSize == 40) {
      // The masks follow the header.
      r.Seek(afterHeader);
      for (int i = 0; i < (withAlpha ? 4 : 3); ++i) h.masks[i] = r.U32LE();
      afterHeader += withAlpha ? 16 : 12;
    } else {
      r.Seek(infoStart + 40);
      for (int i = 0; i < 3; ++i) h.masks[i] = r.U32LE();
      if (h.headerSize >= 56) h.masks[3] = r.U32LE();
    }
    h.hasMasks = true;
  }
  h.paletteStart = afterHeader;
  // A header or mask block reaching past the file's end counts as truncation.
  if (afterHeader > r.Size()) ByteReader::Truncated();

  switch (h.compression) {
    case kRgb:
      if (h.bpp != 1 && h.bpp != 2 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
        Fail("Illegal pixel size: " + std::to_string(h.bpp) + " bits per pixel");
      break;
    case kRle8:
      if (h.bpp != 8) Fail("RLE8 needs 8 bits per pixel, not " + std::to_string(h.bpp));
      break;
    case kRle4:
      if (h.bpp != 4) Fail("RLE4 needs 4 bits per pixel, not " + std::to_string(h.bpp));
      break;
    case kBitFields:
    case kAlphaBitFields:
      if (h.bpp != 16 && h.bpp != 32) Fail("bit fields need 16 or 32 bits per pixel, not " + std::to_string(h.bpp));
      break;
    case kJpeg:
    case kPng:
      break;
    default:
      Fail("unknown compression: " + std::to_string(h.compression));
  }
  return h;
}

// Up to 256 entries, unused ones opaque black so that stray indices stay harmless.
std::array<std::array<uint16_t, 4>, 256> ReadPalette(ByteReader& r, const Header& h) {
  std::array<std::array<uint16_t, 4>, 256> pal;
  pal.fill({0, 0, 0, 65535});
  if (h.bpp > 8) return pal;
  uint32_t most = 1u << h.bpp;
  if (h.colorsUsed > 256) Fail("palette size out of range: " + std::to_string(h.colorsUsed) + " colours");
  // Core files ignore colorsUsed and take the full 1 << bpp entries.
  uint32_t count = h.core || h.colorsUsed == 0 ? most : std::min(h.colorsUsed, most);
  size_t entry = h.core ? 3 : 4;
  // Some writers store fewer entries than the depth allows; the pixel offset tells.
  if (h.offBits < h.paletteStart) Fail("pixel data overlaps the header");
  // Example: at 8 bits with 64 bytes between paletteStart and offBits, 4-byte entries allow 16
  // colours, whatever colorsUsed says.
  count = static_cast<uint32_t>(std::min<uint64_t>(count, (h.offBits - h.paletteStart) / entry));
  r.Seek(h.paletteStart);
  for (uint32_t i = 0; i < count; ++i) {
    ByteSpan e = r.Bytes(entry);
    // Entries are stored blue, green, red (plus one unused byte outside core files) and are
    // reordered to RGBA.
    pal[i] = {Widen8(e[2]), Widen8(e[1]), Widen8(e[0]), 65535};
  }
  return pal;
}

void DecodeRle(ByteSpan data, const Header& h, const std::array<std::array<uint16_t, 4>, 256>& pal,
               Picture& out) {
  // Pixels that the stream skips (deltas, early line or bitmap ends) stay
  // transparent black, as AllocatePicture left them.
  const bool rle4 = h.compression == kRle4;
  const int64_t w = h.width;
  ByteReader r(data, h.offBits);
  int64_t x = 0, y = 0;
  // Bottom-up files begin on the picture's last row.
  uint16_t* row = out.Row(h.topDown ? 0 : static_cast<int32_t>(h.height - 1));
  auto put = [&](uint8_t index) {
    // Pixels past the width are dropped, but x still advances.
    if (x < w) std::copy(pal[index].begin(), pal[index].end(), row + x * 4);
    ++x;
  };
  auto nextRows = [&](int64_t dy) {
    y += dy;
    // Rows past the height are not fetched; the outer loop then stops.
    if (y < h.height) row = out.Row(static_cast<int32_t>(h.topDown ? y : h.height - 1 - y));
  };
  while (y < h.height) {
    if (r.Remaining() < 2) Fail("RLE data ends before the bitmap does");
    uint8_t n = r.U8();
    uint8_t v = r.U8();
    if (n > 0) {
      // In RLE4 the pair alternates, high nibble first.
      for (unsigned k = 0; k < n && x < w; ++k) put(rle4 ? ((k & 1) ? v & 15 : v >> 4) : v);
      continue;
    }
    if (v == 0) {  // end of line
      x = 0;
      nextRows(1);
    } else if (v == 1) {  // end of bitmap
      break;
    } else if (v == 2) {  // delta
      uint8_t dx = r.U8();
      uint8_t dy = r.U8();
      x += dx;
      if (dy) nextRows(dy);
    } else {  // absolute run, padded to a 16-bit boundary
      // Example: an RLE4 absolute run of 5 pixels takes 3 bytes plus 1 pad byte to reach an even
      // length.
      size_t bytes = rle4 ? (v + 1u) / 2 : v;
      ByteSpan run = r.Bytes(bytes);
      if (bytes & 1) r.Skip(1);
      for (unsigned k = 0; k < v && x < w; ++k) put(rle4 ? ((k & 1) ? run[k / 2] & 15 : run[k / 2] >> 4) : run[k]);
    }
  }
}

void DecodeEmbedded(ByteSpan data, const Header& h, Picture& out, const ConversionContext& limits) {
  if (h.offBits >= data.size()) ByteReader::Truncated();
  ByteSpan rest = data.subspan(h.offBits);
  // sizeImage trims the embedded stream only when it fits in what follows offBits.
  if (h.sizeImage != 0 && h.sizeImage <= rest.size()) rest = rest.first(h.sizeImage);
  if (h.compression == kJpeg) {
    if (!CheckJpeg(rest)) Fail("embedded data is not JPEG");
    OpenedPicture jpeg = OpenJpeg({rest}, limits);
    out = ReadAllRows(jpeg, limits);
  } else {
    if (!CheckPng(rest)) Fail("embedded data is not PNG");
    DecodePng(rest, out, limits);
  }
}

}  // namespace

bool CheckBmp(ByteSpan data) { return data.size() >= 2 && data[0] == 'B' && data[1] == 'M'; }

// The embedded JPEG or PNG case returns before any palette is read. The size check comes before
// allocation, and RLE returns before the bit fields are set up.
void DecodeBmp(ByteSpan data, Picture& out, const ConversionContext& limits) {
  ByteReader r(data);
  Header h = ReadHeader(r);
  if (h.compression == kJpeg || h.compression == kPng) return DecodeEmbedded(data, h, out, limits);

  auto pal = ReadPalette(r, h);
  const int64_t w = h.width;
  // Rows are padded to 4 bytes: w = 3 at 24 bits gives (72 + 31) / 32 * 4 = 12.
  const uint64_t stride = (static_cast<uint64_t>(w) * h.bpp + 31) / 32 * 4;
  const bool rle = h.compression == kRle8 || h.compression == kRle4;
  if (!rle) {
    // The whole pixel array must be there (the last row's padding may be missing).
    uint64_t need = stride * static_cast<uint64_t>(h.height - 1) + (static_cast<uint64_t>(w) * h.bpp + 7) / 8;
    // offBits is checked first so that the subtraction cannot wrap.
    if (h.offBits > data.size() || need > data.size() - h.offBits) Fail("pixel data truncated");
  }
  AllocatePicture(out, w, h.height, limits);
  if (rle) return DecodeRle(data, h, pal, out);

  std::array<Field, 4> fields;
  bool useAlpha = false;
  if (h.bpp == 16 || h.bpp == 32) {
    std::array<uint32_t, 4> masks = h.masks;
    if (!h.hasMasks)
      masks = h.bpp == 16 ? std::array<uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                          : std::array<uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0};
    for (int i = 0; i < 4; ++i) fields[i].Init(masks[i], h.bpp);
    useAlpha = masks[3] != 0;
  }

  for (int64_t i = 0; i < h.height; ++i) {
    const uint8_t* src = data.data() + h.offBits + static_cast<size_t>(stride * static_cast<uint64_t>(i));
    uint16_t* dst = out.Row(static_cast<int32_t>(h.topDown ? i : h.height - 1 - i));
    switch (h.bpp) {
      case 1:
      case 2:
      case 4:
      case 8: {
        for (int64_t x = 0; x < w; ++x, dst += 4) {
          // The leftmost pixel sits in a byte's high bits; 8 bits give at most 255, which is still
          // inside the palette.
          const uint32_t index = MsbBits(src, static_cast<uint64_t>(x), h.bpp);
          std::copy(pal[index].begin(), pal[index].end(), dst);
        }
        break;
      }
      case 24:
        for (int64_t x = 0; x < w; ++x, src += 3, dst += 4) {
          dst[0] = Widen8(src[2]);
          dst[1] = Widen8(src[1]);
          dst[2] = Widen8(src[0]);
          dst[3] = 65535;
        }
        break;
      case 16:
        for (int64_t x = 0; x < w; ++x, src += 2, dst += 4) {
          // Pixels are stored little-endian.
          uint32_t p = static_cast<uint32_t>(src[0] | (src[1] << 8));
          dst[0] = fields[0].Get(p, 0);
          dst[1] = fields[1].Get(p, 0);
          dst[2] = fields[2].Get(p, 0);
          dst[3] = fields[3].Get(p, 65535);
        }
        break;
      case 32:
        for (int64_t x = 0; x < w; ++x, src += 4, dst += 4) {
          uint32_t p = static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
                       (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
          dst[0] = fields[0].Get(p, 0);
          dst[1] = fields[1].Get(p, 0);
          dst[2] = fields[2].Get(p, 0);
          dst[3] = fields[3].Get(p, 65535);
        }
        break;
    }
  }
  // Many writers declare an alpha mask and leave it empty: such a picture is opaque.
  if (useAlpha) MakeOpaqueIfAlphaUnused(out);
}

}  // namespace keldora
