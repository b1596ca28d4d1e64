// The FFmpeg objects the video reader holds, each freed by its own call on every path out,
// and the few calls whose form differs between FFmpeg 5.1 and 7.1.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace keldora::video {

struct FormatClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct DictionaryFree {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatClose>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;

// A frame's colour field as the number it holds: FFmpeg keeps whatever code a stream
// names there, which need not be one of the enum's values (and loading such an enum is
// undefined in C++).
template <class Enum>
int CodeOf(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(int));
  int code;
  std::memcpy(&code, &field, sizeof code);
  return code;
}

// FFmpeg's text for an AVERROR code ("Invalid data found when processing input").
std::string ErrorText(int code);

// FFmpeg logs nothing, from the first call on; reasons come from the return codes.
void SilenceLog();

// The stream's display matrix (nine values), or null when it has none.
const int32_t* DisplayMatrixOf(const AVStream* stream);

}  // namespace keldora::video
