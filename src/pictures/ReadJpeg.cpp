// JPEG through libjpeg: samples widen as v * 256; the Exif orientation is applied
// so photos taken upright come out upright.
#include "pictures/JpegDecoder.h"
#include "pictures/Orientation.h"
#include "pictures/Readers.h"

namespace keldora {

bool CheckJpeg(ByteSpan data) { return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

void DecodeJpeg(ByteSpan data, Picture& out, const PictureLimits& limits) {
  JpegDecoder decoder(data);
  Picture picture;
  // The size check comes before the library allocates anything for the picture.
  AllocatePicture(picture, decoder.Width(), decoder.Height(), limits);
  decoder.Start();
  std::vector<uint8_t> rgb(static_cast<size_t>(picture.width) * 3);
  for (int32_t y = 0; y < picture.height; ++y) {
    decoder.ReadRow(rgb.data());
    uint16_t* row = picture.Row(y);
    for (int32_t x = 0; x < picture.width; ++x) {
      row[x * 4 + 0] = static_cast<uint16_t>(rgb[x * 3 + 0] << 8);
      row[x * 4 + 1] = static_cast<uint16_t>(rgb[x * 3 + 1] << 8);
      row[x * 4 + 2] = static_cast<uint16_t>(rgb[x * 3 + 2] << 8);
      row[x * 4 + 3] = 65535;
    }
  }
  ApplyOrientation(picture, decoder.Orientation(), limits);
  out = std::move(picture);
}

}  // namespace keldora
