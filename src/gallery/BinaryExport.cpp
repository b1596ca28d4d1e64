#include "gallery/BinaryExport.h"

#include <algorithm>
#include <cstdint>

#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

using namespace std::string_view_literals;

// Picture signatures no line of text starts with. BMP's "BM" is left out: a line may.
struct Signature {
  std::string_view bytes;
  const char* format;
};
constexpr Signature kSignatures[] = {
    {"\xFF\xD8\xFF"sv, "JPEG"},
    {"\x89PNG\r\n\x1A\n"sv, "PNG"},
    {"GIF8"sv, "GIF"},
    {"II*\0"sv, "TIFF"},
    {"MM\0*"sv, "TIFF"},
    {"\xFF\x0A"sv, "JPEG XL"},
    {"\0\0\0\x0CJXL \r\n\x87\n"sv, "JPEG XL"},
    {"8BPS"sv, "PSD"},
};

bool HasAt(std::string_view head, size_t at, std::string_view bytes) {
  return head.size() >= at + bytes.size() && head.substr(at, bytes.size()) == bytes;
}

// What the signature at the start names ("a picture (PNG)"), or empty.
std::string SignatureOf(std::string_view head) {
  for (const Signature& s : kSignatures)
    if (head.starts_with(s.bytes)) return std::string("a picture (") + s.format + ")";
  if (HasAt(head, 0, "RIFF"sv) && HasAt(head, 8, "WEBP"sv)) return "a picture (WebP)";
  if (HasAt(head, 4, "ftyp"sv)) {
    // HEIC and AVIF by the brands the HEIF reader takes; other brands are videos (MOV, MP4).
    const ByteSpan bytes(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    return CheckHeif(bytes) ? "a picture (HEIF)" : "an ISO media file";
  }
  return {};
}

// A few NULs are a keyword's; this many in the first bytes are no export's.
constexpr size_t kBinaryNuls = 16;

}  // namespace

std::string NotTextReason(std::string_view head, bool utf16) {
  if (const std::string what = SignatureOf(head); !what.empty()) return "is " + what + ", not a catalogue export";
  if (utf16) return {};
  const std::string_view look = head.substr(0, kBinaryExportLook);
  if (static_cast<size_t>(std::count(look.begin(), look.end(), '\0')) >= kBinaryNuls) return "holds binary data, not text";
  return {};
}

}  // namespace keldora
