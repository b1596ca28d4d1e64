#include "pictures/ExifOrientation.h"

#include <cstring>

#include "base/ByteReader.h"

namespace keldora {

namespace {

constexpr size_t kExifMark = 6;  // "Exif\0\0"

bool HasExifMark(ByteSpan data) { return data.size() >= kExifMark && std::memcmp(data.data(), "Exif\0\0", kExifMark) == 0; }

int OrientationInTiff(ByteSpan tiff) {
  constexpr uint16_t kOrientationTag = 0x0112;
  try {
    ByteReader r(tiff);
    const uint16_t mark = r.U16BE();
    ByteOrder order;
    if (mark == 0x4949) order = ByteOrder::Little;  // "II"
    else if (mark == 0x4D4D) order = ByteOrder::Big;  // "MM"
    else return 1;
    if (r.U16(order) != 42) return 1;
    r.Seek(r.U32(order));  // the first directory
    const unsigned count = r.U16(order);
    for (unsigned i = 0; i < count; ++i) {
      const uint16_t tag = r.U16(order), type = r.U16(order);
      r.Skip(4);  // value count
      ByteReader field(r.Bytes(4));
      if (tag != kOrientationTag) continue;
      uint32_t value;
      if (type == 3 || type == 8) value = field.U16(order);       // SHORT, the usual kind (or SSHORT)
      else if (type == 4 || type == 9) value = field.U32(order);  // LONG or SLONG, written by a few tools
      else return 1;
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  } catch (const DataError&) {
    // A directory cut short: no orientation.
  }
  return 1;
}

}  // namespace

int ExifOrientation(ByteSpan app1) { return HasExifMark(app1) ? OrientationInTiff(app1.subspan(kExifMark)) : 1; }

int TiffOrientation(ByteSpan tiff) { return OrientationInTiff(HasExifMark(tiff) ? tiff.subspan(kExifMark) : tiff); }

}  // namespace keldora
