// X Window Dump, version 7: ZPixmap true/direct colour through the channel masks,
// colour-mapped and grey visuals through the dumped colour table, XYBitmap and
// XYPixmap bit planes. The header and colour table are in the byte order of the
// machine that dumped them, which we detect; pixel data follows the header's
// byte_order and bitmap_bit_order fields.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/ByteReader.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

std::string N(uint64_t v) { return std::to_string(v); }

constexpr size_t kHeaderSize = 100;  // 25 CARD32 fields
constexpr size_t kColourSize = 12;   // CARD32 pixel, 3 CARD16, flags, pad
constexpr uint32_t kVersion = 7;

enum Field {
  kHeaderSizeField, kFileVersion, kPixmapFormat, kPixmapDepth, kPixmapWidth, kPixmapHeight, kXOffset,
  kByteOrder, kBitmapUnit, kBitmapBitOrder, kBitmapPad, kBitsPerPixel, kBytesPerLine, kVisualClass,
  kRedMask, kGreenMask, kBlueMask, kBitsPerRgb, kColormapEntries, kNColors, kFieldCount = 25
};

enum PixmapFormat { kXYBitmap = 0, kXYPixmap = 1, kZPixmap = 2 };
enum VisualClass { kStaticGray, kGrayScale, kStaticColor, kPseudoColor, kTrueColor, kDirectColor };

// The header is readable in this byte order if its size and version make sense.
bool HeaderFits(ByteSpan data, ByteOrder order) {
  ByteReader r(data);
  if (!r.Has(kHeaderSize)) return false;
  const uint32_t headerSize = r.U32(order);
  return headerSize >= kHeaderSize && headerSize <= 0x10000 && r.U32(order) == kVersion;
}

// A channel mask turned into a shift, a bit count and a 16-bit widening.
struct Channel {
  uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1u)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1u)) ++bits;
  }
  uint32_t Index(uint32_t pixel) const { return (pixel & mask) >> shift; }
  // Fields wider than 16 bits keep their top 16.
  uint16_t Widen(uint32_t pixel) const {
    const uint32_t v = Index(pixel);
    return bits > 16 ? static_cast<uint16_t>(v >> (bits - 16)) : WidenBits(v, bits);
  }
};

// Reads pixel x of a row as the X server lays it out.
struct PixelFetcher {
  unsigned bitsPerPixel;
  bool msbByteOrder;   // byte_order: bytes of a pixel, nibbles of 4-bit pixels
  bool msbBitOrder;    // bitmap_bit_order: bits of 1-bit pixels
  unsigned unitBytes;  // bitmap_unit / 8, for the bit layouts

  uint32_t Bit(ByteSpan row, uint32_t x) const {
    // Bits come in units of 1, 2 or 4 bytes; when the byte order differs from the
    // bit order, the bytes within a unit are taken in reverse.
    uint32_t unitBits = unitBytes * 8;
    uint32_t inUnit = x % unitBits;
    uint32_t byteInUnit = inUnit / 8;
    if (msbByteOrder != msbBitOrder) byteInUnit = unitBytes - 1 - byteInUnit;
    const uint8_t byte = row[(x - inUnit) / 8 + byteInUnit];
    const unsigned bit = inUnit % 8;
    return msbBitOrder ? MsbBit(&byte, bit) : (byte >> bit) & 1u;
  }

  uint32_t Pixel(ByteSpan row, uint32_t x) const {
    const ByteOrder order = msbByteOrder ? ByteOrder::Big : ByteOrder::Little;
    switch (bitsPerPixel) {
      case 1:
        return Bit(row, x);
      case 4: {
        uint8_t b = row[x / 2];
        bool high = ((x & 1) == 0) == msbByteOrder;
        return high ? b >> 4 : b & 0x0F;
      }
      case 8:
        return row[x];
      case 16:
        return ByteReader(row, size_t{x} * 2).U16(order);
      case 24:
        return ByteReader(row, size_t{x} * 3).U24(order);
      default:  // 32
        return ByteReader(row, size_t{x} * 4).U32(order);
    }
  }
};

}  // namespace

bool CheckXwd(ByteSpan data) { return HeaderFits(data, ByteOrder::Big) || HeaderFits(data, ByteOrder::Little); }

void DecodeXwd(ByteSpan data, Picture& out, const ConversionContext& limits) {
  const ByteOrder order = HeaderFits(data, ByteOrder::Big) ? ByteOrder::Big : ByteOrder::Little;
  if (order == ByteOrder::Little && !HeaderFits(data, order)) Fail("not an X window dump");
  ByteReader r(data);
  std::array<uint32_t, kFieldCount> f{};
  for (uint32_t& field : f) field = r.U32(order);

  const uint32_t format = f[kPixmapFormat], depth = f[kPixmapDepth], w = f[kPixmapWidth], h = f[kPixmapHeight];
  const uint32_t xoffset = f[kXOffset], bpp = f[kBitsPerPixel], bytesPerLine = f[kBytesPerLine];
  const uint32_t visual = f[kVisualClass], ncolours = f[kNColors], unit = f[kBitmapUnit], pad = f[kBitmapPad];
  if (format > kZPixmap) Fail("unknown pixmap format: " + N(format));
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) Fail("bad size: " + N(w) + " x " + N(h));
  if (depth == 0 || depth > 32) Fail("bad depth: " + N(depth) + " bits");
  if (f[kByteOrder] > 1 || f[kBitmapBitOrder] > 1)
    Fail("bad byte or bit order: " + N(f[kByteOrder]) + ", " + N(f[kBitmapBitOrder]));
  if (pad != 8 && pad != 16 && pad != 32) Fail("bad scan line pad: " + N(pad) + " bits");
  if (visual > kDirectColor) Fail("unknown visual class: " + N(visual));
  if (xoffset > 0xffff) Fail("bad x offset: " + N(xoffset));

  // Bits per pixel of each row as stored: whole pixels for ZPixmap, one bit per
  // plane for the XY formats.
  unsigned storedBits;
  if (format == kZPixmap) {
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
      Fail("Illegal pixel size: " + N(bpp) + " bits per pixel");
    if (depth > bpp) Fail("depth of " + N(depth) + " bits larger than " + N(bpp) + " bits per pixel");
    storedBits = bpp;
  } else {
    if (format == kXYBitmap && depth != 1) Fail("XYBitmap deeper than one bit");
    storedBits = 1;
  }
  if ((storedBits == 1) && unit != 8 && unit != 16 && unit != 32) Fail("bad bitmap unit: " + N(unit) + " bits");

  // The stride holds at least the row. A longer one leaves bytes unused at each row's end
  // (netpbm's pnmtoxwd writes 4-bit pixels with a byte's room each), as other readers take
  // it, up to the room of the widest pixels, 32 bits; beyond that the header does not
  // describe the data.
  const uint64_t rowBits = (uint64_t{xoffset} + w) * storedBits;
  const uint64_t minLine = (rowBits + 7) / 8;
  const uint64_t maxLine = ((uint64_t{xoffset} + w) * 32 + pad - 1) / pad * (pad / 8);
  if (bytesPerLine < minLine || bytesPerLine > maxLine)
    Fail("bytes per line does not fit the width: " + N(bytesPerLine) + " for " + N(minLine) + " to " + N(maxLine));
  if (storedBits == 1 && bytesPerLine % (unit / 8) != 0)
    Fail("bytes per line not a whole number of units: " + N(bytesPerLine) + " for " + N(unit) + "-bit units");

  const uint64_t headerSize = f[kHeaderSizeField];
  const uint64_t planes = format == kZPixmap ? 1 : depth;
  const uint64_t colourBytes = uint64_t{ncolours} * kColourSize;
  const uint64_t imageBytes = uint64_t{bytesPerLine} * h * planes;
  if (headerSize + colourBytes + imageBytes > data.size())
    Fail("file is truncated: " + N(data.size()) + " bytes of " + N(headerSize + colourBytes + imageBytes));

  // The colour table, looked up by pixel value; entries are in the header's byte order.
  const bool mapped = visual <= kPseudoColor || (visual == kDirectColor && ncolours > 0);
  const uint32_t mapSize = depth >= 16 ? 65536 : (1u << depth);
  std::vector<std::array<uint16_t, 3>> colourMap;
  std::vector<bool> known;
  if (ncolours > 0 && mapped) {
    colourMap.assign(std::max(mapSize, ncolours), {0, 0, 0});
    known.assign(colourMap.size(), false);
    r.Seek(headerSize);
    for (uint32_t i = 0; i < ncolours; ++i) {
      const uint32_t pixel = r.U32(order);
      // xwd numbers a DirectColor table by channel value and stores combined
      // pixels in it; the other visuals' entries name their own pixel value.
      const uint32_t slot = (visual != kDirectColor && pixel < colourMap.size()) ? pixel : i;
      for (uint16_t& sample : colourMap[slot]) sample = r.U16(order);
      r.Skip(kColourSize - 10);  // flags, pad
      known[slot] = true;
    }
  }
  const bool grey = visual <= kGrayScale && colourMap.empty();
  if (!grey && visual < kTrueColor && colourMap.empty()) Fail("colour-mapped dump without colours");
  const Channel red(f[kRedMask]), green(f[kGreenMask]), blue(f[kBlueMask]);
  if (visual >= kTrueColor && (!red.mask || !green.mask || !blue.mask)) Fail("true-colour dump without channel masks");

  AllocatePicture(out, w, h, limits);

  r.Seek(headerSize + colourBytes);
  const ByteSpan image = r.Bytes(imageBytes);
  const PixelFetcher fetch{storedBits, f[kByteOrder] == 1, f[kBitmapBitOrder] == 1, unit / 8};
  const uint64_t planeBytes = uint64_t{bytesPerLine} * h;
  const uint32_t depthMask = depth >= 32 ? 0xffffffffu : (1u << depth) - 1;
  for (uint32_t y = 0; y < h; ++y) {
    const ByteSpan src = image.subspan(size_t{y} * bytesPerLine);
    uint16_t* row = out.Row(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < w; ++x, row += 4) {
      uint32_t pixel = 0;
      if (format == kZPixmap) {
        pixel = fetch.Pixel(src, x + xoffset);
      } else {
        // Planes from the most significant bit down.
        for (uint64_t p = 0; p < planes; ++p) pixel = (pixel << 1) | fetch.Bit(src.subspan(p * planeBytes), x + xoffset);
      }
      if (visual >= kTrueColor && !mapped) {
        row[0] = red.Widen(pixel);
        row[1] = green.Widen(pixel);
        row[2] = blue.Widen(pixel);
      } else if (visual == kDirectColor) {
        // Each channel's field indexes the colour table on its own.
        uint32_t ri = red.Index(pixel), gi = green.Index(pixel), bi = blue.Index(pixel);
        if (ri >= colourMap.size() || gi >= colourMap.size() || bi >= colourMap.size())
          Fail("pixel " + N(pixel) + " outside the colour table of " + N(colourMap.size()));
        row[0] = colourMap[ri][0];
        row[1] = colourMap[gi][1];
        row[2] = colourMap[bi][2];
      } else if (grey) {
        row[0] = row[1] = row[2] = WidenBits(pixel & depthMask, depth);
      } else {
        pixel &= depthMask;
        if (pixel >= colourMap.size() || !known[pixel]) Fail("pixel " + N(pixel) + " not in the colour table");
        std::memcpy(row, colourMap[pixel].data(), 3 * sizeof(uint16_t));
      }
      row[3] = 65535;
    }
  }
}

}  // namespace keldora
