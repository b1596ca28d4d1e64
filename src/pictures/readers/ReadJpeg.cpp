// JPEG through libjpeg: samples widen as v * 256; the Exif orientation is applied
// so photos taken upright come out upright.
#include "pictures/JpegDecoder.h"
#include "pictures/MemoryBudget.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

// Where stored pixel (c, r) of a w x h picture lands in the upright picture, whose
// width is `uw`, for Exif orientation o; as a pixel index.
int64_t UprightIndex(int o, int64_t c, int64_t r, int64_t w, int64_t h, int64_t uw) {
  int64_t x = c, y = r;
  switch (o) {
    case 2: x = w - 1 - c; y = r; break;
    case 3: x = w - 1 - c; y = h - 1 - r; break;
    case 4: x = c; y = h - 1 - r; break;
    case 5: x = r; y = c; break;
    case 6: x = h - 1 - r; y = c; break;
    case 7: x = h - 1 - r; y = w - 1 - c; break;
    case 8: x = r; y = w - 1 - c; break;
  }
  return y * uw + x;
}

}  // namespace

bool CheckJpeg(ByteSpan data) { return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

void DecodeJpeg(ByteSpan data, Picture& out, const PictureLimits& limits) {
  JpegDecoder decoder(data);
  const int32_t w = decoder.Width(), h = decoder.Height();
  const int o = decoder.Orientation();
  const bool swaps = o >= 5;
  // The size checks come before the library allocates anything for the picture; the
  // streaming conversion refuses the same pictures.
  if (decoder.WholePictureBytes() > limits.maxBytes)
    throw PictureError("too large for the memory limit: " + std::to_string(decoder.WholePictureBytes()) + " bytes");
  Picture picture;
  AllocatePicture(picture, swaps ? h : w, swaps ? w : h, limits);
  if (limits.ticket) limits.ticket->Charge(decoder.CoefficientBytes());
  decoder.Start();
  // Each stored row is written straight to its upright place: along a row of the
  // picture for orientations 1 to 4, down a column for 5 to 8.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
  uint16_t* pixels = picture.pixels.data();
  for (int32_t r = 0; r < h; ++r) {
    decoder.ReadRow(rgb.data());
    const int64_t first = UprightIndex(o, 0, r, w, h, picture.width);
    const int64_t step = UprightIndex(o, 1, r, w, h, picture.width) - first;
    int64_t at = first;
    for (int32_t c = 0; c < w; ++c, at += step) {
      uint16_t* px = pixels + at * 4;
      px[0] = static_cast<uint16_t>(rgb[c * 3 + 0] << 8);
      px[1] = static_cast<uint16_t>(rgb[c * 3 + 1] << 8);
      px[2] = static_cast<uint16_t>(rgb[c * 3 + 2] << 8);
      px[3] = 65535;
    }
  }
  picture.iccProfile = decoder.IccProfile();
  out = std::move(picture);
}

}  // namespace keldora
