// JPEG through libjpeg: samples widen as v * 256; the Exif orientation is applied
// so photos taken upright come out upright.
#include "pictures/JpegDecoder.h"
#include "pictures/MemoryBudget.h"
#include "pictures/Orientation.h"
#include "pictures/readers/Readers.h"

namespace keldora {

bool CheckJpeg(ByteSpan data) { return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

void DecodeJpeg(ByteSpan data, Picture& out, const PictureLimits& limits) { DecodeJpegOriented(data, 0, out, limits); }

void DecodeJpegOriented(ByteSpan data, int orientation, Picture& out, const PictureLimits& limits) {
  JpegDecoder decoder(data);
  if (orientation) decoder.UseOrientation(orientation);
  const int32_t w = decoder.Width(), h = decoder.Height();
  const OrientationMap upright = MapOrientation(decoder.Orientation(), w, h);
  // The size checks come before the library allocates anything for the picture; the
  // streaming conversion refuses the same pictures.
  if (decoder.WholePictureBytes() > limits.maxBytes)
    throw PictureError("too large for the memory limit: " + std::to_string(decoder.WholePictureBytes()) + " bytes");
  Picture picture;
  AllocatePicture(picture, upright.width, upright.height, limits);
  if (limits.ticket) limits.ticket->Charge(decoder.CoefficientBytes());
  decoder.Start();
  // Each stored row is written straight to its upright place: along a row of the
  // picture for orientations 1 to 4, down a column for 5 to 8.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
  uint16_t* pixels = picture.pixels.data();
  for (int32_t r = 0; r < h; ++r) {
    decoder.ReadRow(rgb.data());
    int64_t at = upright.At(0, r);
    for (int32_t c = 0; c < w; ++c, at += upright.alongRow) {
      uint16_t* px = pixels + at * 4;
      px[0] = static_cast<uint16_t>(rgb[c * 3 + 0] << 8);
      px[1] = static_cast<uint16_t>(rgb[c * 3 + 1] << 8);
      px[2] = static_cast<uint16_t>(rgb[c * 3 + 2] << 8);
      px[3] = 65535;
    }
  }
  picture.iccProfile = decoder.IccProfile();
  picture.damage = decoder.Damage();
  out = std::move(picture);
}

}  // namespace keldora
