// ZSoft PCX, versions 0 to 5, RLE or uncompressed: 1 bit x 1..4 planes and
// 2/4-bit with the header's 16-colour palette, 8-bit with the 256-colour palette
// at the end, 8 bits x 3 or 4 planes as RGB or RGBA. A 1-bit single-plane file
// whose header leaves the colours undefined is black and white.
//
// A PCX file carries no signature, so the content check accepts anything and the
// decoder is strict about the header instead (see CheckSupported).
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/ByteReader.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

constexpr size_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 0x0A;
constexpr size_t kHeaderPalette = 16;   // 16 RGB triples
constexpr size_t kPaletteSize = 769;    // kPaletteMarker and 256 RGB triples
constexpr uint8_t kPaletteMarker = 0x0C;
constexpr uint8_t kRunFlags = 0xC0;     // a byte with both top bits set repeats the next byte
constexpr uint8_t kRunLength = 0x3F;    // that many times
enum Version : uint8_t { kVersion25 = 0, kVersion28Palette = 2, kVersion28NoPalette = 3, kVersion30 = 5 };
enum Encoding : uint8_t { kRaw = 0, kRleEncoding = 1 };

struct Header {
  uint8_t manufacturer = 0, version = 0, encoding = 0, bits = 0;
  uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  ByteSpan palette;  // the 16-colour palette, 48 bytes
  uint8_t planes = 0;
  uint16_t bytesPerLine = 0;

  uint32_t Width() const { return uint32_t{xmax} - xmin + 1; }
  uint32_t Height() const { return uint32_t{ymax} - ymin + 1; }
};

Header ReadHeader(ByteReader& r) {
  if (!r.Has(kHeaderSize)) Fail("file is too short: " + std::to_string(r.Size()) + " bytes");
  Header h;
  h.manufacturer = r.U8();
  h.version = r.U8();
  h.encoding = r.U8();
  h.bits = r.U8();
  h.xmin = r.U16LE();
  h.ymin = r.U16LE();
  h.xmax = r.U16LE();
  h.ymax = r.U16LE();
  r.Skip(4);  // resolution
  h.palette = r.Bytes(kHeaderPalette * 3);
  r.Skip(1);  // reserved
  h.planes = r.U8();
  h.bytesPerLine = r.U16LE();
  r.Seek(kHeaderSize);
  return h;
}

enum class Layout { Mono, PlanarIndexed, PackedIndexed, Palette256, Rgb };

// The layout the header describes; throws for anything we do not read. A PCX file
// carries no signature, so this is strict: files of other formats fail here.
Layout CheckSupported(const Header& h) {
  const auto n = [](unsigned v) { return std::to_string(v); };
  if (h.manufacturer != kManufacturer) Fail("not a PCX file: manufacturer byte " + n(h.manufacturer));
  if (h.version > kVersion30 || h.version == 1) Fail("unknown version: " + n(h.version));  // no version 1 exists
  if (h.encoding > kRleEncoding) Fail("unknown encoding: " + n(h.encoding));
  if (h.xmax < h.xmin || h.ymax < h.ymin)
    Fail("bad window: " + n(h.xmin) + "," + n(h.ymin) + " to " + n(h.xmax) + "," + n(h.ymax));
  Layout layout;
  if (h.bits == 1 && h.planes == 1)
    layout = Layout::Mono;
  else if (h.bits == 1 && h.planes <= 4 && h.planes >= 2)
    layout = Layout::PlanarIndexed;
  else if ((h.bits == 2 || h.bits == 4) && h.planes == 1)
    layout = Layout::PackedIndexed;
  else if (h.bits == 8 && h.planes == 1)
    layout = Layout::Palette256;
  else if (h.bits == 8 && (h.planes == 3 || h.planes == 4))
    layout = Layout::Rgb;
  else
    Fail("unsupported pixel layout: " + n(h.bits) + " bits x " + n(h.planes) + " planes");
  if (h.bytesPerLine < (uint64_t{h.Width()} * h.bits + 7) / 8)
    Fail("bytes per line too small for the width: " + n(h.bytesPerLine) + " for " + n(h.Width()) + " pixels");
  return layout;
}

// Fills `out` with the next scan line's bytes (all planes), from RLE or raw data.
class PcxScanlines {
public:
  PcxScanlines(ByteSpan data, bool rle) : in_(data), rle_(rle) {}

  void Next(std::span<uint8_t> out) {
    if (!rle_) {
      ByteSpan raw = in_.Bytes(out.size());
      std::copy(raw.begin(), raw.end(), out.begin());
      return;
    }
    size_t got = 0;
    // A run may carry over from the previous line; writers differ on that.
    while (got < out.size()) {
      if (pending_ > 0) {
        size_t take = std::min(pending_, out.size() - got);
        std::fill_n(out.begin() + static_cast<ptrdiff_t>(got), take, runValue_);
        got += take;
        pending_ -= take;
        continue;
      }
      uint8_t c = in_.U8();
      if ((c & kRunFlags) == kRunFlags) {
        pending_ = c & kRunLength;
        runValue_ = in_.U8();
      } else {
        out[got++] = c;
      }
    }
  }

private:
  ByteReader in_;
  bool rle_;
  size_t pending_ = 0;
  uint8_t runValue_ = 0;
};

}  // namespace

bool CheckPcx(ByteSpan) { return true; }

void DecodePcx(ByteSpan data, Picture& out, const ConversionContext& limits) {
  ByteReader r(data);
  const Header hdr = ReadHeader(r);
  const Layout layout = CheckSupported(hdr);
  const uint32_t w = hdr.Width(), h = hdr.Height();
  const size_t bytesPerLine = hdr.bytesPerLine;
  const unsigned planes = hdr.planes;

  // The 256-colour palette sits after the image data, behind its marker.
  ByteSpan image = data.subspan(kHeaderSize);
  ByteSpan palette256;
  if (layout == Layout::Palette256 && image.size() >= kPaletteSize &&
      image[image.size() - kPaletteSize] == kPaletteMarker) {
    palette256 = image.last(kPaletteSize - 1);
    image = image.first(image.size() - kPaletteSize);
  }

  // Each RLE byte pair yields at most 63 bytes: a size the data cannot fill fails
  // before the picture is allocated.
  const uint64_t lineBytes = uint64_t{bytesPerLine} * planes;
  const uint64_t maxDecoded = hdr.encoding == kRleEncoding ? (image.size() + 1) / 2 * 63 : image.size();
  if (lineBytes * h > maxDecoded) Fail("image data is truncated");

  AllocatePicture(out, w, h, limits);

  // Colours of the indexed layouts, as 16-bit RGB.
  uint16_t colours[256][3] = {};
  // Version 3 says the header has no palette; writers that have none leave it zero.
  const bool headerPalette = hdr.version != kVersion28NoPalette &&
                             std::any_of(hdr.palette.begin(), hdr.palette.end(), [](uint8_t b) { return b != 0; });
  if (layout == Layout::Mono && !headerPalette) {
    colours[1][0] = colours[1][1] = colours[1][2] = 65535;
  } else if (layout == Layout::Mono || layout == Layout::PlanarIndexed || layout == Layout::PackedIndexed) {
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c) colours[i][c] = Widen8(hdr.palette[3 * i + c]);
  } else if (layout == Layout::Palette256) {
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) colours[i][c] = palette256.empty() ? Widen8(i) : Widen8(palette256[3 * i + c]);
  }

  std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
  PcxScanlines scan(image, hdr.encoding == kRleEncoding);
  for (uint32_t y = 0; y < h; ++y) {
    scan.Next(line);
    uint16_t* row = out.Row(static_cast<int32_t>(y));
    const uint8_t* src = line.data();
    switch (layout) {
      case Layout::Mono:
      case Layout::PlanarIndexed:
        for (uint32_t x = 0; x < w; ++x, row += 4) {
          unsigned index = 0;
          for (unsigned p = 0; p < planes; ++p) index |= MsbBit(src + p * bytesPerLine, x) << p;
          std::memcpy(row, colours[index], sizeof colours[index]);
          row[3] = 65535;
        }
        break;
      case Layout::PackedIndexed: {
        for (uint32_t x = 0; x < w; ++x, row += 4) {
          const uint32_t index = MsbBits(src, x, hdr.bits);
          std::memcpy(row, colours[index], sizeof colours[index]);
          row[3] = 65535;
        }
        break;
      }
      case Layout::Palette256:
        for (uint32_t x = 0; x < w; ++x, row += 4) {
          std::memcpy(row, colours[src[x]], sizeof colours[src[x]]);
          row[3] = 65535;
        }
        break;
      case Layout::Rgb:
        for (uint32_t x = 0; x < w; ++x, row += 4) {
          row[0] = Widen8(src[x]);
          row[1] = Widen8(src[bytesPerLine + x]);
          row[2] = Widen8(src[2 * bytesPerLine + x]);
          row[3] = planes == 4 ? Widen8(src[3 * bytesPerLine + x]) : 65535;
        }
        break;
    }
  }
}

}  // namespace keldora
