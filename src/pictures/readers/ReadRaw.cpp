// Camera RAW through LibRaw: the camera's own JPEG where it kept one of at least half
// the picture's size, else the sensor data developed.
#include "pictures/RawDecoder.h"
#include "pictures/readers/Readers.h"

namespace keldora {

bool CheckRaw(ByteSpan) { return true; }

std::optional<InnerJpeg> DecodeRawOrPreview(ByteSpan data, Picture& out, const PictureLimits& limits,
                                            std::string& route) {
  RawDecoder raw(data);
  std::vector<uint8_t> preview = raw.TakePreview(limits);
  if (!preview.empty()) {
    route = "camera preview";
    return InnerJpeg{std::move(preview), raw.Orientation()};
  }
  raw.Develop(out, limits, limits.threads);
  route = "developed";
  return std::nullopt;
}

void DecodeRaw(ByteSpan data, Picture& out, const PictureLimits& limits) {
  std::string route;
  if (std::optional<InnerJpeg> jpeg = DecodeRawOrPreview(data, out, limits, route))
    DecodeJpegOriented(jpeg->bytes, jpeg->orientation, out, limits);
}

}  // namespace keldora
