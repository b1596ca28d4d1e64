// WebP through libwebp's animation decoder, which takes still and animated files alike:
// the first frame it composes, at the canvas size. The ICCP chunk is carried as any
// profile is, and the Exif orientation of the EXIF chunk is applied as a JPEG's.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>

#include "pictures/ExifOrientation.h"
#include "pictures/IccProfile.h"
#include "pictures/MemoryBudget.h"
#include "pictures/Orientation.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
using AnimDecoder = std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete>;

std::string StatusText(VP8StatusCode status) {
  static const char* const names[] = {"ok",        "out of memory",  "invalid parameter", "bitstream error",
                                      "unsupported feature", "suspended", "user abort", "not enough data"};
  const auto i = static_cast<size_t>(status);
  return std::to_string(i) + (i < std::size(names) ? std::string(" (") + names[i] + ")" : std::string());
}

// The first chunk of that kind, empty when there is none. The bytes stay in the file.
ByteSpan FirstChunk(const WebPDemuxer* demux, const char* fourcc) {
  WebPChunkIterator it;
  if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) return {};
  const ByteSpan payload(it.chunk.bytes, it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
  return payload;
}

std::string DottedVersion(int v) {
  return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff) + "." + std::to_string(v & 0xff);
}

}  // namespace

std::string WebpLibrary() {
  return "libwebp " + DottedVersion(WebPGetDecoderVersion()) + " demux " + DottedVersion(WebPGetDemuxVersion());
}

bool CheckWebp(ByteSpan data) {
  return data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 && std::memcmp(data.data() + 8, "WEBP", 4) == 0;
}

void DecodeWebp(ByteSpan data, Picture& out, const PictureLimits& limits) {
  // The header gives the canvas size before anything is decoded.
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) Fail("WebPGetFeatures failed with status " + StatusText(status));
  if (features.width <= 0 || features.height <= 0)
    Fail("canvas of " + std::to_string(features.width) + " x " + std::to_string(features.height));
  const uint64_t pixels = static_cast<uint64_t>(features.width) * static_cast<uint64_t>(features.height);
  // The decoder keeps its canvas and a copy of the previous one, 4 bytes a pixel each,
  // beside our picture of 8.
  const uint64_t decoderBytes = pixels * 8;
  if (pixels * 8 + decoderBytes > limits.maxBytes)
    Fail("canvas of " + std::to_string(features.width) + " x " + std::to_string(features.height) +
         " too large for the memory limit");

  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) Fail("libwebp's demux library is not the version built against");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  if (limits.ticket) limits.ticket->Charge(decoderBytes);
  const WebPData webp{data.data(), data.size()};
  const AnimDecoder decoder(WebPAnimDecoderNew(&webp, &options));
  if (!decoder) Fail("WebPAnimDecoderNew refused the file (" + std::to_string(data.size()) + " bytes)");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) Fail("WebPAnimDecoderGetInfo failed");
  if (info.canvas_width != static_cast<uint32_t>(features.width) ||
      info.canvas_height != static_cast<uint32_t>(features.height))
    Fail("canvas of " + std::to_string(info.canvas_width) + " x " + std::to_string(info.canvas_height) +
         " where the header says " + std::to_string(features.width) + " x " + std::to_string(features.height));
  uint8_t* rgba = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp))
    Fail("the first of " + std::to_string(info.frame_count) + " frames does not decode");

  const WebPDemuxer* demux = WebPAnimDecoderGetDemuxer(decoder.get());
  const int orientation = TiffOrientation(FirstChunk(demux, "EXIF"));
  const OrientationMap upright = MapOrientation(orientation, features.width, features.height);
  Picture picture;
  AllocatePicture(picture, upright.width, upright.height, limits);
  // Each canvas row straight to its upright place, widened as it goes.
  uint16_t* dst = picture.pixels.data();
  const auto w = static_cast<size_t>(features.width);
  for (int32_t r = 0; r < features.height; ++r) {
    const uint8_t* src = rgba + static_cast<size_t>(r) * w * 4;
    int64_t at = upright.At(0, r);
    for (size_t c = 0; c < w; ++c, at += upright.alongRow)
      for (int k = 0; k < 4; ++k) dst[at * 4 + k] = Widen8(src[c * 4 + static_cast<size_t>(k)]);
  }
  picture.iccProfile = CarriedIccProfile(FirstChunk(demux, "ICCP"));
  out = std::move(picture);
}

}  // namespace keldora
