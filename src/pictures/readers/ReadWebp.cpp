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
#include "pictures/ConvertBuffers.h"
#include "pictures/MemoryBudget.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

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

namespace {

struct DemuxDelete {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// What the outputs carry beside the pixels: the ICCP chunk's profile and the EXIF chunk's
// orientation.
void ReadChunks(const WebPDemuxer* demux, DecodedPicture8& rows) {
  rows.orientation = TiffOrientation(FirstChunk(demux, "EXIF"));
  rows.iccProfile = CarriedIccProfile(FirstChunk(demux, "ICCP"));
}

// An animation's first frame as the animation decoder composes it on its canvas, RGBA.
DecodedPicture8 FirstFrame(ByteSpan data, const WebPBitstreamFeatures& features, const ConversionContext& limits) {
  // The decoder keeps its canvas and a copy of the previous one, 4 bytes a pixel each.
  const uint64_t pixels = static_cast<uint64_t>(features.width) * static_cast<uint64_t>(features.height);
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) Fail("libwebp's demux library is not the version built against");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  if (limits.ticket) limits.ticket->Charge(pixels * 8);
  const WebPData webp{data.data(), data.size()};
  auto decoder = std::shared_ptr<WebPAnimDecoder>(WebPAnimDecoderNew(&webp, &options), AnimDecoderDelete());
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
  DecodedPicture8 rows;
  rows.width = features.width;
  rows.height = features.height;
  rows.channels = 4;
  rows.stride = static_cast<size_t>(features.width) * 4;
  rows.pixels = rgba;
  ReadChunks(WebPAnimDecoderGetDemuxer(decoder.get()), rows);
  rows.owner = std::move(decoder);
  return rows;
}

// A still picture straight to packed RGB, or RGBA when `alpha` asks for it and the file
// has it: the pixels the animation decoder gives for it, without its two canvases. Into
// the worker's buffer when there is one, so that its pages are mapped once for a build.
DecodedPicture8 StillPicture(ByteSpan data, const WebPBitstreamFeatures& features, bool alpha,
                          const ConversionContext& limits) {
  const auto w = static_cast<size_t>(features.width), h = static_cast<size_t>(features.height);
  const size_t channels = alpha && features.has_alpha ? 4 : 3;
  // Beside the result, a lossless stream is decoded whole at 4 bytes a pixel.
  if (limits.ticket) limits.ticket->Charge(w * h * channels + (features.format == 1 ? 0 : w * h * 4));
  std::shared_ptr<UnclearedBytes> own;
  UnclearedBytes* rgb = limits.buffers ? &limits.buffers->readerPixels : (own = std::make_shared<UnclearedBytes>()).get();
  rgb->resize(w * h * channels);

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) Fail("libwebp is not the version built against");
  config.options.use_threads = 0;
  config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rgb->data();
  config.output.u.RGBA.stride = static_cast<int>(w * channels);
  config.output.u.RGBA.size = rgb->size();
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) Fail("WebPDecode failed with status " + StatusText(status));

  const WebPData webp{data.data(), data.size()};
  const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&webp));
  if (!demux) Fail("WebPDemux refused the file (" + std::to_string(data.size()) + " bytes)");
  DecodedPicture8 rows;
  rows.width = features.width;
  rows.height = features.height;
  rows.channels = static_cast<int>(channels);
  rows.stride = w * channels;
  rows.pixels = rgb->data();
  ReadChunks(demux.get(), rows);
  rows.owner = std::move(own);
  return rows;
}

// The header gives the canvas size before anything is decoded. Alpha, which the outputs
// drop, is decoded when `alpha` asks for it or the animation decoder composes it anyway.
DecodedPicture8 DecodeFirstPicture(ByteSpan data, bool alpha, const ConversionContext& limits) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) Fail("WebPGetFeatures failed with status " + StatusText(status));
  if (features.width <= 0 || features.height <= 0)
    Fail("canvas of " + std::to_string(features.width) + " x " + std::to_string(features.height));
  // The animation decoder's two canvases beside a picture of 8 bytes a pixel: one limit
  // for every WebP, whichever way it is decoded and converted.
  const uint64_t pixels = static_cast<uint64_t>(features.width) * static_cast<uint64_t>(features.height);
  if (pixels * 16 > limits.maxBytes)
    Fail("canvas of " + std::to_string(features.width) + " x " + std::to_string(features.height) +
         " too large for the memory limit");
  return features.has_animation ? FirstFrame(data, features, limits) : StillPicture(data, features, alpha, limits);
}

}  // namespace

OpenedPicture OpenWebp(const ReaderInput& input, const ConversionContext& limits) {
  return OpenedDecoded8(DecodeFirstPicture(input.bytes, input.keepAlpha, limits));
}

}  // namespace keldora
