// A picture as its reader opened it: first what the converter needs to know before any
// pixel (the header), then a source of its stored rows, from the top. Every reader gives
// one: libjpeg's scanlines, a library's decoded 8-bit picture as it lies in the library's
// memory, or a whole Picture that our own readers decode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ByteSpan.h"
#include "pictures/Picture.h"

namespace keldora {

// How a source's rows are laid out and what their samples count as at 16 bits.
enum class RowFormat {
  kRgb8,         // packed 8-bit RGB counting as v * 256, as libjpeg's rows
  kRgb8As257,    // packed 8-bit RGB counting as v * 257, as a Picture holds 8-bit samples
  kRgba8As257,   // the same with alpha, which the outputs drop
  kRgba16,       // a Picture's rows
};

inline size_t BytesPerPixel(RowFormat f) {
  switch (f) {
    case RowFormat::kRgb8:
    case RowFormat::kRgb8As257: return 3;
    case RowFormat::kRgba8As257: return 4;
    case RowFormat::kRgba16: return 8;
  }
  return 8;
}

class RowSource {
 public:
  virtual ~RowSource() = default;
  // Once, after the header's limits are checked and its memory charged: decoding begins.
  virtual void Start() {}
  // The next stored row: written into `buffer` (width times BytesPerPixel) and returned,
  // or returned from the source's own memory. Throws PictureError for data that fails.
  virtual const uint8_t* NextRow(uint8_t* buffer) = 0;
  // What the rows read so far showed wrong ("premature end of JPEG data; ..."), or empty.
  virtual std::string Damage() const { return {}; }
};

struct PictureHeader {
  int32_t width = 0, height = 0;  // as stored, before `orientation`
  int orientation = 1;            // Exif orientation still to apply
  RowFormat format = RowFormat::kRgba16;
  std::vector<uint8_t> iccProfile;  // carried into both outputs
  std::string damage;               // what the open found wrong with a file that still decodes
  // What decoding holds besides the rows handed over (libjpeg's coefficients), charged
  // with the encoders before Start().
  uint64_t decoderBytes = 0;
  // The rows are decoded from the file as they are taken (libjpeg's): their errors are
  // the reader's refusal, and the file may still turn out shortened after the last row.
  bool decodesAsRead = false;
  // Put before the errors of those rows: "its JPEG: " for a JPEG that a file carries.
  std::string errorContext;
};

struct OpenedPicture {
  PictureHeader header;
  std::unique_ptr<RowSource> rows;
  // Which way the reader took ("camera preview"), for the build record; often empty.
  std::string route;
};

// A decoded 8-bit picture as it lies in its decoder's memory (a library's image, or a
// buffer of the reader's), kept by `owner`.
struct DecodedPicture8 {
  int32_t width = 0, height = 0;  // as stored, before `orientation` is applied
  int channels = 3;               // red, green, blue, and alpha when 4
  size_t stride = 0;              // bytes from the start of one row to the next
  const uint8_t* pixels = nullptr;
  int orientation = 1;              // Exif orientation still to apply
  std::vector<uint8_t> iccProfile;  // as a Picture's
  std::shared_ptr<const void> owner;
};

// A whole decoded picture, upright, handing out its rows (kRgba16); its damage and
// colour profile become the header's.
OpenedPicture OpenedWhole(Picture picture);
// A decoded 8-bit picture handing out its rows as they lie (kRgb8As257 or kRgba8As257).
OpenedPicture OpenedDecoded8(DecodedPicture8 picture);

// The header's damage and what the rows showed since, as one reason.
std::string DamageOf(const OpenedPicture& opened);

// Every row of an opened picture, turned upright and widened into a Picture (alpha kept
// where the rows have it), charged and held to the limit as AllocatePicture does. For a
// picture format that carries another inside it, and for pixel comparisons.
Picture ReadAllRows(OpenedPicture& opened, const ConversionContext& limits);

}  // namespace keldora
