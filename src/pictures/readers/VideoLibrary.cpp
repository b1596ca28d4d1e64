/*
 * Wraps the few FFmpeg calls the video reader needs in one place: an error code turned into text,
 * logging turned off once for the whole process, a stream's display matrix read from wherever the
 * linked libavformat keeps it, and a version line naming each library.
 */
#include "pictures/readers/VideoLibrary.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "pictures/readers/ReadVideo.h"

namespace keldora {

namespace video {

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror is negative for a code it has no text for; the fallback still names the number.
  if (av_strerror(code, text, sizeof text) < 0) return "FFmpeg error " + std::to_string(code);
  return text;
}

// The static's initialiser runs once, on the first call, even with calls from several threads.
void SilenceLog() {
  // Once, before the first decode; the level is the library's own process-wide setting.
  static const bool silenced = (av_log_set_level(AV_LOG_QUIET), true);
  (void)silenced;
}

// The pointer is into the stream's own side data and lives as long as the stream does.
const int32_t* DisplayMatrixOf(const AVStream* stream) {
  // FFmpeg 7 keeps a stream's side data in its codec parameters; 5.1 on the stream.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  const AVPacketSideData* sd = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                       stream->codecpar->nb_coded_side_data,
                                                       AV_PKT_DATA_DISPLAYMATRIX);
  // Nine 32-bit values take 36 bytes; shorter side data counts as no matrix at all.
  if (!sd || sd->size < 9 * sizeof(int32_t)) return nullptr;
  return reinterpret_cast<const int32_t*>(sd->data);
#else
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // Nine 32-bit values take 36 bytes; shorter side data counts as no matrix at all.
  if (!data || size < 9 * sizeof(int32_t)) return nullptr;
  return reinterpret_cast<const int32_t*>(data);
#endif
}

}  // namespace video

std::string VideoLibraryVersion() {
  // Each packed version is split into major.minor.micro by libavutil's macros.
  auto text = [](const char* name, unsigned v) {
    return std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) +
           "." + std::to_string(AV_VERSION_MICRO(v));
  };
  return text("libavformat", avformat_version()) + ", " + text("libavcodec", avcodec_version()) + ", " +
         text("libswscale", swscale_version()) + ", " + text("libavutil", avutil_version());
}

}  // namespace keldora
