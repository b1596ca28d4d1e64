// Truevision TARGA: colour-mapped, true-colour and grey, raw or RLE, any origin.
// The format has no signature, so the header is validated strictly: files of
// other formats must fail here rather than decode as noise.
#include <algorithm>
#include <array>
#include <vector>

#include "base/ByteReader.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

[[noreturn]] void Fail(const char* why) { throw PictureError(std::string("TARGA: ") + why); }

uint16_t Widen5(uint32_t v) { return Widen8((v << 3) | (v >> 2)); }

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

void DecodeTga(ByteSpan data, Picture& out, const PictureLimits& limits) {
  ByteReader r(data);
  if (!r.Has(18)) Fail("shorter than its header");
  const unsigned idLength = r.U8();
  const unsigned mapType = r.U8();
  const unsigned imageType = r.U8();
  const unsigned mapFirst = r.U16LE();
  const unsigned mapLength = r.U16LE();
  const unsigned mapBits = r.U8();
  r.Skip(4);  // screen origin
  const int64_t w = r.U16LE();
  const int64_t h = r.U16LE();
  const unsigned depth = r.U8();
  const unsigned descriptor = r.U8();
  const unsigned alphaBits = descriptor & 15;

  if (mapType > 1) Fail("bad colour-map type");
  const bool rle = imageType >= 9;
  const unsigned kind = rle ? imageType - 8 : imageType;  // 1 mapped, 2 true-colour, 3 grey
  if (imageType != 1 && imageType != 2 && imageType != 3 && imageType != 9 && imageType != 10 && imageType != 11)
    Fail("unsupported image type");
  if (descriptor & 0xC0) Fail("interleaved rows are not supported");
  if (w == 0 || h == 0) Fail("empty picture");
  if (mapType == 1) {
    if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) Fail("bad colour-map entry size");
    if (mapLength == 0) Fail("empty colour map");
  }
  switch (kind) {
    case 1:
      if (mapType != 1) Fail("colour-mapped picture without a colour map");
      if (depth != 8 && depth != 16) Fail("bad index size");
      if (alphaBits > 8) Fail("bad alpha bits");
      break;
    case 2:
      if (depth != 15 && depth != 16 && depth != 24 && depth != 32) Fail("bad true-colour depth");
      if (alphaBits > (depth == 32 ? 8u : depth == 24 ? 0u : 1u)) Fail("bad alpha bits");
      break;
    case 3:
      if (depth != 8 && depth != 16) Fail("bad grey depth");
      if (alphaBits > (depth == 16 ? 8u : 0u)) Fail("bad alpha bits");
      break;
  }

  r.Skip(idLength);
  // The colour map (skipped for pictures that do not use it).
  std::vector<Rgba> map;
  if (mapType == 1) {
    const unsigned entryBytes = (mapBits + 7) / 8;
    ByteSpan raw = r.Bytes(static_cast<uint64_t>(mapLength) * entryBytes);
    if (kind == 1) {
      map.resize(mapLength);
      uint16_t alphaSeen = 0;
      for (unsigned i = 0; i < mapLength; ++i) {
        map[i] = DecodeColour(raw.data() + i * entryBytes, mapBits, mapBits == 32);
        alphaSeen |= map[i][3];
      }
      // A 32-bit map whose alpha bytes are all zero is an opaque map.
      if (alphaSeen == 0)
        for (auto& e : map) e[3] = 65535;
    }
  }

  const unsigned pixelBytes = (depth + 7) / 8;
  const uint64_t count = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // The smallest stream that can describe the picture: a refusal before any
  // allocation for a tiny file that claims a huge size.
  const uint64_t least = rle ? (count + 127) / 128 * (1 + pixelBytes) : count * pixelBytes;
  if (!r.Has(least)) Fail("pixel data truncated");
  AllocatePicture(out, w, h, limits);

  const bool rightToLeft = descriptor & 0x10;
  const bool topDown = descriptor & 0x20;
  const bool colourAlpha = alphaBits > 0;
  uint16_t alphaSeen = 0;

  auto convert = [&](const uint8_t* p) -> Rgba {
    switch (kind) {
      case 1: {
        unsigned index = depth == 8 ? p[0] : static_cast<unsigned>(p[0] | (p[1] << 8));
        // Indices outside the map give opaque black.
        if (index < mapFirst || index - mapFirst >= map.size()) return {0, 0, 0, 65535};
        return map[index - mapFirst];
      }
      case 2: {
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
    alphaSeen |= c[3];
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
  if (alphaSeen == 0)
    for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 65535;
}

}  // namespace keldora
