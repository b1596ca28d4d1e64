// A clip's poster frame: the container opened through our own input, its main video
// stream decoded in software from the start up to the frame a second in, and that frame
// converted at its own size.
#include "pictures/readers/ReadVideo.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "pictures/MemoryBudget.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"
#include "pictures/readers/VideoInput.h"
#include "pictures/readers/VideoLibrary.h"
#include "pictures/readers/VideoPixels.h"

namespace keldora {

namespace {

using namespace video;

// Frames decoded at most in search of the poster; then the last one is it.
constexpr int kMaxFrames = 1000;
// Errors the decoder may give in a row before it is taken to have nothing more.
constexpr int kMaxDecodeErrors = 16;
// What the decoder holds besides its frames (tables, the packet queue, the demuxer's index).
constexpr uint64_t kDecoderOverhead = uint64_t{64} << 20;
// The decoder's frames held at once (references and frames waiting for their turn to be
// shown) as the memory charge counts them, each at the coded size in its own format.
constexpr uint64_t kHeldFrames = 8;

[[noreturn]] void FailWith(const std::string& step, int code) { Fail(step + ": " + ErrorText(code)); }

// Nothing outside the file is opened: a playlist or reference movie that names other
// files or addresses gets none of them.
int RefuseNestedInput(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// A still picture that FFmpeg also reads (a JPEG named .mp4) is not a clip.
bool IsImageDemuxer(const AVInputFormat* format) {
  const std::string_view name = format->name ? format->name : "";
  return name == "image2" || (name.size() >= 5 && name.substr(name.size() - 5) == "_pipe");
}

// Per-stream options for the decoders libavformat opens to learn the streams.
class StreamOptions {
public:
  StreamOptions(unsigned streams, int64_t maxPixels) : dicts_(streams, nullptr) {
    for (AVDictionary*& d : dicts_) av_dict_set_int(&d, "max_pixels", maxPixels, 0);
  }
  ~StreamOptions() {
    for (AVDictionary*& d : dicts_) av_dict_free(&d);
  }
  StreamOptions(const StreamOptions&) = delete;
  StreamOptions& operator=(const StreamOptions&) = delete;
  AVDictionary** data() { return dicts_.empty() ? nullptr : dicts_.data(); }

private:
  std::vector<AVDictionary*> dicts_;
};

// Bytes of a frame in the decoder's own format: 4:2:0 at 8 bits unless it says otherwise.
uint64_t CodedFrameBytes(const AVCodecParameters& par, uint64_t pixels) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par.format));
  if (!d) return pixels * 3 / 2;
  const uint64_t bytes = d->comp[0].depth > 8 ? 2 : 1;
  const uint64_t chroma = (d->flags & AV_PIX_FMT_FLAG_RGB) ? 2 : 2 * (pixels >> (d->log2_chroma_w + d->log2_chroma_h));
  const uint64_t alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) ? pixels : 0;
  return ((d->flags & AV_PIX_FMT_FLAG_RGB) ? 3 * pixels : pixels + chroma) * bytes + alpha * bytes;
}

// The poster's timestamp in the stream's time base: start_time plus a second, or half the
// clip when it is shorter, or nothing when its length is unknown.
int64_t PosterTimestamp(const AVFormatContext& format, const AVStream& stream) {
  const AVRational tb = stream.time_base;
  const int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
  if (tb.num <= 0 || tb.den <= 0) return start;
  const int64_t second = av_rescale_rnd(1, tb.den, tb.num, AV_ROUND_DOWN);
  int64_t t = 0;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    t = std::min(second, stream.duration / 2);
  } else if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    t = std::min(second, av_rescale_rnd(format.duration, tb.den, int64_t{2} * AV_TIME_BASE * tb.num, AV_ROUND_DOWN));
  }
  return start > INT64_MAX - t ? INT64_MAX : start + t;
}

VideoPoster DecodePoster(VideoInput input, const ConversionContext& limits) {
  SilenceLog();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) Fail("out of memory for the video's container");
  raw->pb = input.context();
  raw->io_open = RefuseNestedInput;
  // On failure libavformat frees the context it was given.
  int r = avformat_open_input(&raw, nullptr, nullptr, nullptr);
  if (r < 0) FailWith("reading the container", r);
  FormatPtr format(raw);
  if (IsImageDemuxer(format->iformat)) Fail(std::string("a still picture (") + format->iformat->name + "), not a video");

  // No decoder, while libavformat learns the streams or later, makes a frame larger than
  // the picture the memory limit allows.
  const int64_t maxPixels = static_cast<int64_t>(std::min<uint64_t>(limits.maxBytes / 8, INT32_MAX));
  {
    StreamOptions options(format->nb_streams, maxPixels);
    r = avformat_find_stream_info(format.get(), options.data());
  }
  if (r < 0) FailWith("reading the streams", r);

  // Cover art is a video stream of one picture: never the clip's.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* s = format->streams[i];
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      s->discard = AVDISCARD_ALL;
      s->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    }
  }
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) Fail("no video stream");
  AVStream* stream = format->streams[index];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) Fail("no video stream");
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;

  // The memory limit, before anything is decoded: the picture, the converted frame and
  // what the decoder holds, from the size the stream declares.
  const AVCodecParameters& par = *stream->codecpar;
  const int64_t cw = par.width, ch = par.height;
  if (cw <= 0 || ch <= 0) Fail("a video stream of " + std::to_string(cw) + " x " + std::to_string(ch) + " pixels");
  const uint64_t pixels = static_cast<uint64_t>(cw) * static_cast<uint64_t>(ch);
  const uint64_t need = pixels * (8 + static_cast<uint64_t>(ConvertedPixelBytes(par.format))) +
                        kHeldFrames * CodedFrameBytes(par, pixels) + kDecoderOverhead;
  if (static_cast<int64_t>(pixels) > maxPixels || need > limits.maxBytes)
    Fail(std::to_string(cw) + " x " + std::to_string(ch) + " pixels need " + std::to_string(need) +
         " bytes, more than the memory limit of " + std::to_string(limits.maxBytes));
  if (limits.ticket) limits.ticket->Charge(need);

  CodecPtr codec(avcodec_alloc_context3(decoder));
  if (!codec) Fail("out of memory for the video decoder");
  r = avcodec_parameters_to_context(codec.get(), stream->codecpar);
  if (r < 0) FailWith("setting up the decoder", r);
  codec->thread_count = 1;  // one core a picture, as every reader keeps
  codec->max_pixels = maxPixels;
  codec->pkt_timebase = stream->time_base;
  r = avcodec_open2(codec.get(), decoder, nullptr);
  if (r < 0) FailWith("opening the decoder", r);

  const int64_t target = PosterTimestamp(*format, *stream);
  FramePtr frame(av_frame_alloc()), kept(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !kept || !packet) Fail("out of memory for the video's frames");
  int decoded = 0;
  // Takes the frames the decoder has ready; true once the poster is among them.
  auto receive = [&] {
    for (int errors = 0; errors < kMaxDecodeErrors;) {
      const int got = avcodec_receive_frame(codec.get(), frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return false;
      if (got < 0) {
        ++errors;
        continue;
      }
      av_frame_unref(kept.get());
      av_frame_move_ref(kept.get(), frame.get());
      ++decoded;
      const int64_t ts = kept->best_effort_timestamp;
      if ((ts != AV_NOPTS_VALUE && ts >= target) || decoded >= kMaxFrames) return true;
    }
    return false;
  };
  bool found = false;
  while (!found && av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      int sent = avcodec_send_packet(codec.get(), packet.get());
      if (sent == AVERROR(EAGAIN)) {
        found = receive();
        if (!found) sent = avcodec_send_packet(codec.get(), packet.get());
      }
      // A packet the decoder refuses is skipped.
      if (!found && sent >= 0) found = receive();
    }
    av_packet_unref(packet.get());
  }
  if (!found && avcodec_send_packet(codec.get(), nullptr) >= 0) receive();
  if (decoded == 0)
    Fail(input.readError() ? "no frame decoded: " + ErrorText(input.readError()) : std::string("no frame decoded"));

  VideoPoster poster;
  if (const int32_t* matrix = DisplayMatrixOf(stream)) poster.orientation = OrientationOfDisplayMatrix(matrix);
  poster.colour = {CodeOf(kept->color_primaries), CodeOf(kept->color_trc), CodeOf(kept->colorspace),
                   CodeOf(kept->color_range)};
  // The decoder's other frames and the container go before the conversion's buffers come.
  packet.reset();
  frame.reset();
  codec.reset();
  format.reset();
  ConversionContext charged = limits;
  charged.ticket = nullptr;  // charged above, conversion included
  // A stream may change its size on the way: a larger poster costs its own picture and
  // conversion more (AllocatePicture still holds it to the limit).
  const uint64_t framePixels =
      static_cast<uint64_t>(std::max(kept->width, 0)) * static_cast<uint64_t>(std::max(kept->height, 0));
  if (framePixels > pixels && limits.ticket)
    limits.ticket->Charge((framePixels - pixels) * (8 + static_cast<uint64_t>(ConvertedPixelBytes(kept->format))));
  FrameToPicture(*kept, poster.picture, charged);
  return poster;
}

}  // namespace

VideoPoster DecodeVideoPoster(int fd, const ConversionContext& limits) { return DecodePoster(VideoInput::OverFile(fd), limits); }

VideoPoster DecodeVideoPosterFromBytes(ByteSpan bytes, const ConversionContext& limits) {
  return DecodePoster(VideoInput::OverBytes(bytes), limits);
}

// Any content may be a clip: containers such as MPEG-2's transport stream have no
// signature at the start, so the extension decides and FFmpeg's probe tells the rest.
bool CheckVideo(ByteSpan) { return true; }

// The poster as a picture in the format table: decoded from the open file (from the bytes
// when there is none, as for fuzzing), its colours as HEIF's, and turned by the converter
// as a JPEG is by its Exif orientation.
OpenedPicture OpenVideo(const ReaderInput& input, const ConversionContext& limits) {
  VideoPoster poster =
      input.descriptor >= 0 ? DecodeVideoPoster(input.descriptor, limits) : DecodeVideoPosterFromBytes(input.bytes, limits);
  ApplyVideoColour(poster);
  OpenedPicture opened = OpenedWhole(std::move(poster.picture));
  opened.header.orientation = poster.orientation;
  return opened;
}

}  // namespace keldora
