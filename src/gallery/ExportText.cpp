#include "gallery/ExportText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace keldora {

namespace {

bool IsAsciiCharacter(unsigned char c) { return c >= 0x01 && c <= 0x7F; }

// UTF-16 without a mark, by the ASCII characters of its first units: in one byte order
// they are common (a quarter of the units or more), in the other there is none.
ExportEncoding Utf16WithoutMark(std::string_view raw) {
  const size_t units = std::min(raw.size() / 2, kUtf16SniffUnits);
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  size_t little = 0, big = 0;
  for (size_t i = 0; i < units; ++i) {
    const unsigned char first = p[2 * i], second = p[2 * i + 1];
    if (IsAsciiCharacter(first) && second == 0) ++little;
    else if (first == 0 && IsAsciiCharacter(second)) ++big;
  }
  if (little > 0 && big == 0 && little * 4 >= units) return ExportEncoding::kUtf16LE;
  if (big > 0 && little == 0 && big * 4 >= units) return ExportEncoding::kUtf16BE;
  return ExportEncoding::kBytes;
}

}  // namespace

DetectedEncoding DetectExportEncoding(std::string_view raw) {
  auto startsWith = [&](std::string_view mark) { return raw.substr(0, mark.size()) == mark; };
  if (startsWith("\xEF\xBB\xBF")) return {ExportEncoding::kUtf8Bom, 3};
  if (startsWith("\xFF\xFE")) return {ExportEncoding::kUtf16LE, 2};
  if (startsWith("\xFE\xFF")) return {ExportEncoding::kUtf16BE, 2};
  return {Utf16WithoutMark(raw), 0};
}

std::optional<std::string> Utf16ToUtf8(std::string_view units, bool bigEndian) {
  if (units.size() % 2 != 0) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(units.data());
  const size_t count = units.size() / 2;
  auto unit = [&](size_t i) -> uint32_t {
    return bigEndian ? (p[2 * i] << 8) | p[2 * i + 1] : p[2 * i] | (p[2 * i + 1] << 8);
  };
  std::string out;
  out.reserve(units.size() + units.size() / 2);  // three bytes for every two at most
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = unit(i);
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;  // a low surrogate first
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == count) return std::nullopt;
      const uint32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool IsNonAsciiUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  bool nonAscii = false;
  while (p < end) {
    // Plain ASCII, the bulk of most exports, eight bytes at a time.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    nonAscii = true;
    // The allowed range of the second byte depends on the first (RFC 3629, section 4).
    size_t length;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < length) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t k = 2; k < length; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += length;
  }
  return nonAscii;
}

}  // namespace keldora
