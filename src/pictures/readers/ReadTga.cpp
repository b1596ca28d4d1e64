// Truevision TARGA: colour-mapped, true-colour and grey, raw or RLE, any origin.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/ByteReader.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

constexpr size_t kHeaderSize = 18;
enum MapType : unsigned { kNoMap = 0, kHasMap = 1 };
enum ImageType : unsigned { kMapped = 1, kTrueColour = 2, kGrey = 3, kRle = 8 };  // kRle is added to the others
enum Descriptor : unsigned { kAlphaBits = 0x0F, kRightToLeft = 0x10, kTopDown = 0x20, kInterleave = 0xC0 };

struct Header {
  unsigned idLength = 0;
  unsigned mapType = kNoMap;
  unsigned imageType = 0;
  unsigned mapFirst = 0;
  unsigned mapLength = 0;
  unsigned mapBits = 0;
  int64_t width = 0;
  int64_t height = 0;
  unsigned depth = 0;  // bits per pixel
  unsigned descriptor = 0;

  bool Rle() const { return imageType >= kRle; }
  unsigned Kind() const { return Rle() ? imageType - kRle : imageType; }
  unsigned AlphaBits() const { return descriptor & kAlphaBits; }
};

Header ReadHeader(ByteReader& r) {
  if (!r.Has(kHeaderSize)) Fail("shorter than its header");
  Header h;
  h.idLength = r.U8();
  h.mapType = r.U8();
  h.imageType = r.U8();
  h.mapFirst = r.U16LE();
  h.mapLength = r.U16LE();
  h.mapBits = r.U8();
  r.Skip(4);  // screen origin
  h.width = r.U16LE();
  h.height = r.U16LE();
  h.depth = r.U8();
  h.descriptor = r.U8();
  return h;
}

// The format has no signature: every field must make sense, so that files of other
// formats fail here rather than decode as noise.
void CheckSupported(const Header& h) {
  const auto n = [](auto v) { return std::to_string(v); };
  if (h.mapType > kHasMap) Fail("bad colour-map type: " + n(h.mapType));
  const unsigned kind = h.Kind();
  const bool known = (h.imageType >= kMapped && h.imageType <= kGrey) ||
                     (h.imageType >= kRle + kMapped && h.imageType <= kRle + kGrey);
  if (!known) Fail("unsupported image type: " + n(h.imageType));
  if (h.descriptor & kInterleave) Fail("interleaved rows are not supported");
  if (h.width == 0 || h.height == 0) Fail("empty picture: " + n(h.width) + " x " + n(h.height));
  if (h.mapType == kHasMap) {
    if (h.mapBits != 15 && h.mapBits != 16 && h.mapBits != 24 && h.mapBits != 32)
      Fail("bad colour-map entry size: " + n(h.mapBits) + " bits");
    if (h.mapLength == 0) Fail("empty colour map");
  }
  const unsigned alphaBits = h.AlphaBits();
  unsigned mostAlpha = 0;
  switch (kind) {
    case kMapped:
      if (h.mapType != kHasMap) Fail("colour-mapped picture without a colour map");
      if (h.depth != 8 && h.depth != 16) Fail("bad index size: " + n(h.depth) + " bits per pixel");
      mostAlpha = 8;
      break;
    case kTrueColour:
      if (h.depth != 15 && h.depth != 16 && h.depth != 24 && h.depth != 32)
        Fail("Illegal pixel size: " + n(h.depth) + " bits per pixel");
      mostAlpha = h.depth == 32 ? 8u : h.depth == 24 ? 0u : 1u;
      break;
    default:
      if (h.depth != 8 && h.depth != 16) Fail("bad grey depth: " + n(h.depth) + " bits per pixel");
      mostAlpha = h.depth == 16 ? 8u : 0u;
      break;
  }
  if (alphaBits > mostAlpha) Fail("bad alpha bits: " + n(alphaBits) + " for " + n(h.depth) + " bits per pixel");
}

using Rgba = std::array<uint16_t, 4>;

// A 15/16/24/32-bit little-endian BGR(A) value; 16-bit alpha only when asked for.
Rgba DecodeColour(const uint8_t* p, unsigned bits, bool alpha) {
  switch (bits) {
    case 15:
    case 16: {
      uint32_t v = static_cast<uint32_t>(p[0] | (p[1] << 8));
      return {Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31),
              static_cast<uint16_t>(!alpha || (v & 0x8000) ? 65535 : 0)};
    }
    case 24: return {Widen8(p[2]), Widen8(p[1]), Widen8(p[0]), 65535};
    default: return {Widen8(p[2]), Widen8(p[1]), Widen8(p[0]), alpha ? Widen8(p[3]) : uint16_t{65535}};
  }
}

}  // namespace

bool CheckTga(ByteSpan) { return true; }

void DecodeTga(ByteSpan data, Picture& out, const ConversionContext& limits) {
  ByteReader r(data);
  const Header hd = ReadHeader(r);
  CheckSupported(hd);
  const int64_t w = hd.width, h = hd.height;
  const unsigned depth = hd.depth, kind = hd.Kind();
  const bool rle = hd.Rle();

  r.Skip(hd.idLength);
  // The colour map as RGBA quadruples (skipped for pictures that do not use it).
  std::vector<uint16_t> map;
  if (hd.mapType == kHasMap) {
    const unsigned entryBytes = (hd.mapBits + 7) / 8;
    ByteSpan raw = r.Bytes(static_cast<uint64_t>(hd.mapLength) * entryBytes);
    if (kind == kMapped) {
      map.resize(size_t{hd.mapLength} * 4);
      for (unsigned i = 0; i < hd.mapLength; ++i) {
        const Rgba c = DecodeColour(raw.data() + i * entryBytes, hd.mapBits, hd.mapBits == 32);
        std::copy(c.begin(), c.end(), map.begin() + i * 4);
      }
      // A 32-bit map whose alpha bytes are all zero is an opaque map.
      MakeOpaqueIfAlphaUnused(map);
    }
  }

  const unsigned pixelBytes = (depth + 7) / 8;
  const uint64_t count = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // The smallest stream that can describe the picture: a refusal before any
  // allocation for a tiny file that claims a huge size.
  const uint64_t least = rle ? (count + 127) / 128 * (1 + pixelBytes) : count * pixelBytes;
  if (!r.Has(least)) Fail("pixel data truncated");
  AllocatePicture(out, w, h, limits);

  const bool rightToLeft = hd.descriptor & kRightToLeft;
  const bool topDown = hd.descriptor & kTopDown;
  const bool colourAlpha = hd.AlphaBits() > 0;

  auto convert = [&](const uint8_t* p) -> Rgba {
    switch (kind) {
      case kMapped: {
        unsigned index = depth == 8 ? p[0] : static_cast<unsigned>(p[0] | (p[1] << 8));
        // Indices outside the map give opaque black.
        if (index < hd.mapFirst || index - hd.mapFirst >= map.size() / 4) return {0, 0, 0, 65535};
        const uint16_t* e = &map[size_t{index - hd.mapFirst} * 4];
        return {e[0], e[1], e[2], e[3]};
      }
      case kTrueColour: {
        // 32-bit alpha is used even when the descriptor claims none, unless it is all zero (see below).
        return DecodeColour(p, depth, depth == 32 || colourAlpha);
      }
      default: {
        uint16_t g = Widen8(p[0]);
        return {g, g, g, depth == 16 && colourAlpha ? Widen8(p[1]) : uint16_t{65535}};
      }
    }
  };

  // Pixels arrive in stored order; place each by the origin.
  int64_t x = 0, y = 0;
  uint16_t* row = out.Row(static_cast<int32_t>(topDown ? 0 : h - 1));
  auto put = [&](const Rgba& c) {
    int64_t col = rightToLeft ? w - 1 - x : x;
    std::copy(c.begin(), c.end(), row + col * 4);
    if (++x == w) {
      x = 0;
      if (++y < h) row = out.Row(static_cast<int32_t>(topDown ? y : h - 1 - y));
    }
  };

  uint64_t done = 0;
  if (!rle) {
    ByteSpan pixels = r.Bytes(count * pixelBytes);
    for (const uint8_t* p = pixels.data(); done < count; ++done, p += pixelBytes) put(convert(p));
  } else {
    // Packets may run across scan lines; a run past the last pixel is clipped.
    while (done < count) {
      uint8_t head = r.U8();
      uint64_t n = std::min<uint64_t>((head & 0x7F) + 1u, count - done);
      if (head & 0x80) {
        Rgba c = convert(r.Bytes(pixelBytes).data());
        for (uint64_t k = 0; k < n; ++k) put(c);
      } else {
        ByteSpan raw = r.Bytes(((head & 0x7F) + 1u) * pixelBytes);
        for (uint64_t k = 0; k < n; ++k) put(convert(raw.data() + k * pixelBytes));
      }
      done += n;
    }
  }

  // Alpha that is zero everywhere is an unused channel, not an invisible picture
  // (many writers, the Truevision samples among them, leave it so).
  MakeOpaqueIfAlphaUnused(out);
}

}  // namespace keldora
