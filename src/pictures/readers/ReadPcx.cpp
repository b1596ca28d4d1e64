// ZSoft PCX, versions 0 to 5, RLE or uncompressed: 1 bit x 1..4 planes and
// 2/4-bit with the header's 16-colour palette, 8-bit with the 256-colour palette
// at the end, 8 bits x 3 or 4 planes as RGB or RGBA. A 1-bit single-plane file
// whose header leaves the colours undefined is black and white.
//
// A PCX file carries no signature, so the content check accepts anything and the
// decoder is strict about the header instead; files of other formats then fail
// here and recognition moves on.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

[[noreturn]] void Fail(const char* why) { throw PictureError(std::string("PCX: ") + why); }

constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteSize = 769;  // 0x0C marker and 256 RGB triples

uint16_t U16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Fills `out` with the next scan line's bytes (all planes), from RLE or raw data.
class PcxScanlines {
public:
  PcxScanlines(const uint8_t* begin, const uint8_t* end, bool rle) : p_(begin), end_(end), rle_(rle) {}

  void Next(uint8_t* out, size_t n) {
    if (!rle_) {
      if (static_cast<size_t>(end_ - p_) < n) Fail("image data is truncated");
      std::memcpy(out, p_, n);
      p_ += n;
      return;
    }
    size_t got = 0;
    // A run may carry over from the previous line; writers differ on that.
    while (got < n) {
      if (pending_ > 0) {
        size_t take = pending_ < n - got ? pending_ : n - got;
        std::memset(out + got, runValue_, take);
        got += take;
        pending_ -= take;
        continue;
      }
      if (p_ >= end_) Fail("image data is truncated");
      uint8_t c = *p_++;
      if ((c & 0xC0) == 0xC0) {
        if (p_ >= end_) Fail("image data is truncated");
        pending_ = c & 0x3F;
        runValue_ = *p_++;
      } else {
        out[got++] = c;
      }
    }
  }

private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool rle_;
  size_t pending_ = 0;
  uint8_t runValue_ = 0;
};

}  // namespace

bool CheckPcx(ByteSpan) { return true; }

void DecodePcx(ByteSpan data, Picture& out, const PictureLimits& limits) {
  if (data.size() < kHeaderSize) Fail("file is too short");
  const uint8_t* hdr = data.data();
  const uint8_t version = hdr[1], encoding = hdr[2], bits = hdr[3], planes = hdr[65];
  if (hdr[0] != 0x0A) Fail("not a PCX file");
  if (version > 5 || version == 1) Fail("unknown version");
  if (encoding > 1) Fail("unknown encoding");
  const int xmin = U16LE(hdr + 4), ymin = U16LE(hdr + 6), xmax = U16LE(hdr + 8), ymax = U16LE(hdr + 10);
  if (xmax < xmin || ymax < ymin) Fail("bad window");
  const uint32_t w = static_cast<uint32_t>(xmax - xmin + 1), h = static_cast<uint32_t>(ymax - ymin + 1);
  const size_t bytesPerLine = U16LE(hdr + 66);

  enum class Layout { Mono, PlanarIndexed, PackedIndexed, Palette256, Rgb } layout;
  if (bits == 1 && planes == 1)
    layout = Layout::Mono;
  else if (bits == 1 && planes <= 4 && planes >= 2)
    layout = Layout::PlanarIndexed;
  else if ((bits == 2 || bits == 4) && planes == 1)
    layout = Layout::PackedIndexed;
  else if (bits == 8 && planes == 1)
    layout = Layout::Palette256;
  else if (bits == 8 && (planes == 3 || planes == 4))
    layout = Layout::Rgb;
  else
    Fail("unsupported bits and planes");

  if (bytesPerLine < (size_t{w} * bits + 7) / 8) Fail("bytes per line too small for the width");

  // The 256-colour palette sits after the image data, behind a 0x0C marker.
  const uint8_t* dataEnd = data.data() + data.size();
  const uint8_t* palette256 = nullptr;
  if (layout == Layout::Palette256 && data.size() >= kHeaderSize + kPaletteSize &&
      data[data.size() - kPaletteSize] == 0x0C) {
    palette256 = dataEnd - kPaletteSize + 1;
    dataEnd -= kPaletteSize;
  }

  // Each RLE byte pair yields at most 63 bytes: a size the data cannot fill fails
  // before the picture is allocated.
  const uint64_t lineBytes = uint64_t{bytesPerLine} * planes;
  const uint64_t available = static_cast<uint64_t>(dataEnd - (data.data() + kHeaderSize));
  const uint64_t maxDecoded = encoding == 1 ? (available + 1) / 2 * 63 : available;
  if (lineBytes * h > maxDecoded) Fail("image data is truncated");

  AllocatePicture(out, w, h, limits);

  // Colours of the indexed layouts, as 16-bit RGB.
  uint16_t colours[256][3] = {};
  // Version 3 says the header has no palette; writers that have none leave it zero.
  bool headerPalette = version != 3;
  if (headerPalette) headerPalette = std::any_of(hdr + 16, hdr + 64, [](uint8_t b) { return b != 0; });
  if (layout == Layout::Mono && !headerPalette) {
    colours[1][0] = colours[1][1] = colours[1][2] = 65535;
  } else if (layout == Layout::Mono || layout == Layout::PlanarIndexed || layout == Layout::PackedIndexed) {
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c) colours[i][c] = Widen8(hdr[16 + 3 * i + c]);
  } else if (layout == Layout::Palette256) {
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) colours[i][c] = palette256 ? Widen8(palette256[3 * i + c]) : Widen8(i);
  }

  std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
  PcxScanlines scan(data.data() + kHeaderSize, dataEnd, encoding == 1);
  for (uint32_t y = 0; y < h; ++y) {
    scan.Next(line.data(), line.size());
    uint16_t* row = out.Row(static_cast<int32_t>(y));
    const uint8_t* src = line.data();
    switch (layout) {
      case Layout::Mono:
      case Layout::PlanarIndexed:
        for (uint32_t x = 0; x < w; ++x, row += 4) {
          unsigned index = 0;
          for (unsigned p = 0; p < planes; ++p)
            index |= ((src[p * bytesPerLine + (x >> 3)] >> (7 - (x & 7))) & 1u) << p;
          std::memcpy(row, colours[index], sizeof colours[index]);
          row[3] = 65535;
        }
        break;
      case Layout::PackedIndexed: {
        const unsigned perByte = 8 / bits, mask = (1u << bits) - 1;
        for (uint32_t x = 0; x < w; ++x, row += 4) {
          unsigned shift = 8 - bits * (x % perByte + 1);
          unsigned index = (src[x / perByte] >> shift) & mask;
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
