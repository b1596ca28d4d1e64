/*
 * Wraps decoded pictures as RowSource and reads any opened picture back into one upright 16-bit
 * Picture. WholeRows hands out a held Picture's rows in place; Decoded8Rows steps through a
 * library's 8-bit buffer by its stride. ReadAllRows returns an already upright whole Picture
 * unchanged; otherwise it allocates the upright picture and charges the decoder's memory before
 * calling Start, so limits refuse a picture before decoding begins, then places each stored row
 * through the orientation map while widening samples. DamageOf joins the header's damage with what
 * the rows found while read.
 */
#include "pictures/OpenedPicture.h"

#include <cstring>
#include <utility>

#include "pictures/MemoryBudget.h"
#include "pictures/Orientation.h"

namespace keldora {

namespace {

class WholeRows : public RowSource {
 public:
  explicit WholeRows(Picture picture) : picture_(std::move(picture)) {}
  // Ignores the buffer and returns its own row; each call advances one row.
  const uint8_t* NextRow(uint8_t*) override { return reinterpret_cast<const uint8_t*>(picture_.Row(next_++)); }
  Picture Take() { return std::move(picture_); }

 private:
  Picture picture_;
  int32_t next_ = 0;
};

class Decoded8Rows : public RowSource {
 public:
  explicit Decoded8Rows(DecodedPicture8 picture) : picture_(std::move(picture)) {}
  // Steps by stride, not width times channels, so padded rows work; e.g. stride 32 puts row 2 at
  // byte 64.
  const uint8_t* NextRow(uint8_t*) override { return picture_.pixels + next_++ * picture_.stride; }

 private:
  DecodedPicture8 picture_;
  size_t next_ = 0;
};

}  // namespace

OpenedPicture OpenedWhole(Picture picture) {
  OpenedPicture opened;
  opened.header.width = picture.width;
  opened.header.height = picture.height;
  opened.header.format = RowFormat::kRgba16;
  opened.header.iccProfile = std::move(picture.iccProfile);
  opened.header.damage = std::move(picture.damage);
  // A moved-from container's contents are unspecified; clearing leaves the profile and damage only
  // in the header.
  picture.iccProfile.clear();
  picture.damage.clear();
  opened.rows = std::make_unique<WholeRows>(std::move(picture));
  return opened;
}

OpenedPicture OpenedDecoded8(DecodedPicture8 picture) {
  OpenedPicture opened;
  opened.header.width = picture.width;
  opened.header.height = picture.height;
  opened.header.orientation = picture.orientation;
  opened.header.format = picture.channels == 4 ? RowFormat::kRgba8As257 : RowFormat::kRgb8As257;
  opened.header.iccProfile = std::move(picture.iccProfile);
  picture.iccProfile.clear();
  opened.rows = std::make_unique<Decoded8Rows>(std::move(picture));
  return opened;
}

std::string DamageOf(const OpenedPicture& opened) {
  const std::string& first = opened.header.damage;
  const std::string later = opened.rows->Damage();
  // E.g. "a" and "b" give "a; b"; when either is empty the other is returned as it is.
  return first.empty() ? later : later.empty() ? first : first + "; " + later;
}

Picture ReadAllRows(OpenedPicture& opened, const ConversionContext& limits) {
  PictureHeader& h = opened.header;
  auto* whole = dynamic_cast<WholeRows*>(opened.rows.get());
  if (whole && h.orientation == 1) {
    Picture picture = whole->Take();
    // OpenedWhole moved these into the header, so they are put back on the taken picture.
    picture.iccProfile = h.iccProfile;
    picture.damage = h.damage;
    return picture;
  }
  const OrientationMap upright = MapOrientation(h.orientation, h.width, h.height);
  Picture picture;
  AllocatePicture(picture, upright.width, upright.height, limits);
  if (limits.ticket) limits.ticket->Charge(h.decoderBytes);
  opened.rows->Start();
  const size_t n = BytesPerPixel(h.format);
  // Used only by sources that write rows into it; sources returning their own memory ignore it.
  std::vector<uint8_t> buffer(static_cast<size_t>(h.width) * n);
  uint16_t* pixels = picture.pixels.data();
  // Each stored row straight to its upright place: along a row of the picture for
  // orientations 1 to 4, down a column for 5 to 8.
  for (int32_t r = 0; r < h.height; ++r) {
    const uint8_t* row = opened.rows->NextRow(buffer.data());
    int64_t at = upright.At(0, r);
    for (int32_t c = 0; c < h.width; ++c, at += upright.alongRow) {
      // At() and alongRow count pixels, so each index is scaled by four samples.
      uint16_t* px = pixels + at * 4;
      const uint8_t* s = row + static_cast<size_t>(c) * n;
      switch (h.format) {
        case RowFormat::kRgb8:
          // Counts as v * 256: 255 becomes 65280, where the 257 rows below give 65535.
          for (int k = 0; k < 3; ++k) px[k] = static_cast<uint16_t>(s[k] << 8);
          px[3] = 65535;
          break;
        case RowFormat::kRgb8As257:
          for (int k = 0; k < 3; ++k) px[k] = Widen8(s[k]);
          px[3] = 65535;
          break;
        case RowFormat::kRgba8As257:
          for (int k = 0; k < 4; ++k) px[k] = Widen8(s[k]);
          break;
        case RowFormat::kRgba16:
          // Already four 16-bit samples; memcpy because the source bytes need not be aligned for
          // uint16_t.
          std::memcpy(px, s, 8);
          break;
      }
    }
  }
  picture.iccProfile = h.iccProfile;
  // Taken after the last row, so damage the rows found while being decoded is included.
  picture.damage = DamageOf(opened);
  return picture;
}

}  // namespace keldora
