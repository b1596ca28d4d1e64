// One reader of the format table over arbitrary bytes: the fuzz target of each reader, and
// what the normal test run puts its kept inputs through. The decoder runs whether or not
// the content check passes: it must stay in bounds either way. It may open and give every
// row, or throw PictureError; anything else escaping, or an orientation outside 1 to 8, is
// a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FuzzLimits.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/Readers.h"

namespace keldora::fuzz {

// The first row of the table whose reader is `id` (PSD's for "psd"); null when none is.
inline const PictureFormat* ReaderRow(std::string_view id) {
  for (const PictureFormat& f : PictureFormats())
    if (id == f.id) return &f;
  return nullptr;
}

// The row's opener, except that the one the table runs in a process of its own is run in
// place, where the sanitizers and the coverage see inside its library.
inline auto InPlaceOpener(const PictureFormat& row) { return row.open == OpenRaw ? OpenRawHere : row.open; }

inline int RunReader(const PictureFormat& row, const uint8_t* data, size_t size) {
  const ByteSpan bytes(data, size);
  (void)row.check(bytes);
  Picture picture;
  try {
    OpenedPicture opened = InPlaceOpener(row)({bytes}, Limits());
    if (opened.header.orientation < 1 || opened.header.orientation > 8) std::abort();
    picture = ReadAllRows(opened, Limits());
  } catch (const PictureError&) {
    return 0;
  }
  CheckDecoded(picture);
  return 0;
}

}  // namespace keldora::fuzz
