// What the export's bytes are taken to be: byte-order marks, UTF-16, and whether the
// text is UTF-8 that the pages should declare.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace keldora {

enum class ExportEncoding { kBytes, kUtf8Bom, kUtf16LE, kUtf16BE };

struct DetectedEncoding {
  ExportEncoding encoding = ExportEncoding::kBytes;
  size_t markSize = 0;  // the byte-order mark's bytes at the start, which the text drops
};

// The units UTF-16 without a mark is told by: the first 4,096 bytes.
inline constexpr size_t kUtf16SniffUnits = 2048;

// Looks at the first bytes only: EF BB BF, FF FE or FE FF; without a mark, UTF-16 is
// what Notepad-like editors save as "Unicode" without one: of the first
// kUtf16SniffUnits units, a quarter or more an ASCII character (01-7F) beside a 00 in
// one byte order and none in the other.
DetectedEncoding DetectExportEncoding(std::string_view raw);

// UTF-16 (without its byte-order mark) as UTF-8. Nothing for an odd number of bytes
// or an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::string_view units, bool bigEndian);

// True when the text holds a byte of 0x80 or above and is valid UTF-8 as a whole:
// no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsNonAsciiUtf8(std::string_view text);

}  // namespace keldora
