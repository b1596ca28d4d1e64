// JPEG through libjpeg: its scanlines are the rows, samples counting as v * 256, with the
// Exif orientation still to apply so photos taken upright come out upright.
#include <memory>

#include "pictures/JpegDecoder.h"
#include "pictures/Orientation.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

class JpegRows : public RowSource {
 public:
  JpegRows(ByteSpan data, std::shared_ptr<const void> owner) : owner_(std::move(owner)), decoder_(data) {}
  JpegDecoder& decoder() { return decoder_; }
  void Start() override { decoder_.Start(); }
  const uint8_t* NextRow(uint8_t* buffer) override {
    decoder_.ReadRow(buffer);
    return buffer;
  }
  std::string Damage() const override { return decoder_.Damage(); }

 private:
  std::shared_ptr<const void> owner_;  // keeps the bytes of a JPEG a file carries
  JpegDecoder decoder_;
};

// `orientation` 0 keeps the JPEG's own.
OpenedPicture Open(ByteSpan data, int orientation, std::shared_ptr<const void> owner, const ConversionContext& limits) {
  auto rows = std::make_unique<JpegRows>(data, std::move(owner));
  JpegDecoder& decoder = rows->decoder();
  if (orientation) decoder.UseOrientation(orientation);
  const int32_t w = decoder.Width(), h = decoder.Height();
  const OrientationMap upright = MapOrientation(decoder.Orientation(), w, h);
  // A picture of 8 bytes a pixel is what the other readers are held to; then libjpeg's
  // coefficients and the upright copy a turned picture needs, before either is allocated.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(upright.width) *
                                  static_cast<unsigned __int128>(upright.height) * 8u;
  if (upright.width < 0 || upright.height < 0 || bytes > limits.maxBytes)
    throw PictureError("picture too large for the memory limit");
  if (decoder.WholePictureBytes() > limits.maxBytes)
    throw PictureError("too large for the memory limit: " + std::to_string(decoder.WholePictureBytes()) + " bytes");
  OpenedPicture opened;
  opened.header.width = w;
  opened.header.height = h;
  opened.header.orientation = decoder.Orientation();
  opened.header.format = RowFormat::kRgb8;
  opened.header.iccProfile = decoder.IccProfile();
  opened.header.decoderBytes = decoder.CoefficientBytes();
  opened.header.decodesAsRead = true;
  opened.rows = std::move(rows);
  return opened;
}

}  // namespace

#define KELDORA_STR2(x) #x
#define KELDORA_STR(x) KELDORA_STR2(x)
std::string JpegCodecIdentity() {
  return "libjpeg-turbo " KELDORA_STR(LIBJPEG_TURBO_VERSION_NUMBER) " jpeglib " KELDORA_STR(JPEG_LIB_VERSION);
}
#undef KELDORA_STR
#undef KELDORA_STR2

bool CheckJpeg(ByteSpan data) { return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

OpenedPicture OpenJpeg(const ReaderInput& input, const ConversionContext& limits) {
  return Open(input.bytes, 0, nullptr, limits);
}

OpenedPicture OpenInnerJpeg(InnerJpeg jpeg, const ConversionContext& limits) {
  constexpr const char* kContext = "its JPEG: ";
  try {
    OpenedPicture opened = Open(jpeg.bytes, jpeg.orientation, std::move(jpeg.owner), limits);
    opened.header.errorContext = kContext;
    return opened;
  } catch (const PictureError& e) {
    throw PictureError(kContext + std::string(e.what()));
  }
}

}  // namespace keldora
