// What the export's bytes are taken to be: byte-order marks, UTF-16, and whether the
// text is UTF-8 that the pages should declare.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keldora {

enum class ExportEncoding { kBytes, kUtf8Bom, kUtf16LE, kUtf16BE };

// Looks at the first bytes only: EF BB BF, FF FE or FE FF.
ExportEncoding DetectExportEncoding(std::string_view raw);

// UTF-16 (without its byte-order mark) as UTF-8. Nothing for an odd number of bytes
// or an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::string_view units, bool bigEndian);

// True when the text holds a byte of 0x80 or above and is valid UTF-8 as a whole:
// no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsNonAsciiUtf8(std::string_view text);

}  // namespace keldora
