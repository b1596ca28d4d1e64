// Video clips made by Debian's ffmpeg for the video reader's tests, and ffmpeg's own
// conversion of a clip's frame as the reference the reader's pixels are held to.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "base/FileDescriptor.h"
#include "pictures/readers/ReadVideo.h"

namespace videotest {

inline constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// The encoders this ffmpeg has, from `ffmpeg -encoders`.
inline bool HasEncoder(const std::string& name) {
  static const std::string list = testsupport::Run({kFfmpeg, "-hide_banner", "-encoders"}).out;
  return list.find(" " + name + " ") != std::string::npos;
}

// Clips made once per test program in a scratch folder.
class Clips {
public:
  // Makes `name` by `ffmpeg -v error -y ARGS OUT` (ARGS in shell syntax; %o is the output
  // path, %d the folder, for commands that write it themselves); throws when ffmpeg fails.
  const std::string& Make(const std::string& name, const std::string& args) {
    auto it = made_.find(name);
    if (it != made_.end()) return it->second;
    std::string line = args;
    for (size_t at; (at = line.find("%d")) != std::string::npos;) line.replace(at, 2, dir_.path());
    const std::string out = dir_ / name;
    if (line.find("%o") == std::string::npos) line = std::string(kFfmpeg) + " -v error -y " + line + " '" + out + "'";
    for (size_t at; (at = line.find("%o")) != std::string::npos;) line.replace(at, 2, "'" + out + "'");
    if (testsupport::Shell(line + " </dev/null 2>/dev/null") != 0) throw std::runtime_error("ffmpeg failed: " + line);
    return made_[name] = out;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

private:
  testsupport::TempDir dir_;
  std::map<std::string, std::string> made_;
};

// The frame ffmpeg shows at `seconds` into the clip, converted by libswscale with the
// reader's flags: raw RGB24, or RGB48LE when `deep`. Unturned unless `autorotate`.
inline std::string Reference(const std::string& clip, double seconds, bool deep, bool autorotate = false) {
  testsupport::TempDir dir;
  char t[32];
  std::snprintf(t, sizeof t, "%.6f", seconds);
  const std::string line = std::string(kFfmpeg) + " -v error -y" + (autorotate ? "" : " -noautorotate") + " -i '" +
                           clip + "' -vf 'select=gte(t\\," + t + ")' -frames:v 1" +
                           " -sws_flags bicubic+accurate_rnd+bitexact+full_chroma_int+full_chroma_inp -pix_fmt " +
                           (deep ? "rgb48le" : "rgb24") + " -f rawvideo '" + (dir / "frame.raw") + "' </dev/null";
  if (testsupport::Shell(line) != 0) throw std::runtime_error("ffmpeg failed: " + line);
  return testsupport::ReadFile(dir / "frame.raw");
}

// The picture's samples as ffmpeg writes them raw: RGB24 (high bytes) or RGB48LE.
inline std::string Raw(const keldora::Picture& p, bool deep) {
  std::string out;
  out.reserve(p.pixels.size() / 4 * (deep ? 6 : 3));
  for (size_t i = 0; i < p.pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c) {
      const uint16_t v = p.pixels[i + c];
      if (deep) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
      } else {
        out += static_cast<char>(v >> 8);
      }
    }
  return out;
}

// The reader through an open file, as the converter calls it.
inline keldora::VideoPoster Poster(const std::string& path,
                                   const keldora::ConversionContext& limits = keldora::ConversionContext::Default()) {
  keldora::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) throw std::runtime_error("cannot open " + path);
  return keldora::DecodeVideoPoster(fd.fd, limits);
}

// A copy of an MP4 clip whose video stream carries this display matrix: shown turned by
// `degrees` clockwise (av_display_rotation_set's sense), mirrored left to right when `hflip`.
inline void WriteWithDisplayMatrix(const std::string& in, const std::string& out, double degrees, bool hflip) {
  AVFormatContext* src = nullptr;
  if (avformat_open_input(&src, in.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + in);
  AVFormatContext* dst = nullptr;
  avformat_alloc_output_context2(&dst, nullptr, "mp4", out.c_str());
  int32_t matrix[9];
  av_display_rotation_set(matrix, degrees);
  av_display_matrix_flip(matrix, hflip ? 1 : 0, 0);
  AVStream* s = avformat_new_stream(dst, nullptr);
  avcodec_parameters_copy(s->codecpar, src->streams[0]->codecpar);
  s->codecpar->codec_tag = 0;
  s->time_base = src->streams[0]->time_base;
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  AVPacketSideData* sd = av_packet_side_data_new(&s->codecpar->coded_side_data, &s->codecpar->nb_coded_side_data,
                                                 AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix, 0);
  uint8_t* to = sd ? sd->data : nullptr;
#else
  uint8_t* to = av_stream_new_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix);
#endif
  bool ok = to && avio_open(&dst->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0;
  if (ok) std::memcpy(to, matrix, sizeof matrix);
  ok = ok && avformat_write_header(dst, nullptr) >= 0;
  AVPacket* pkt = av_packet_alloc();
  while (ok && av_read_frame(src, pkt) >= 0) {
    if (pkt->stream_index == 0) {
      av_packet_rescale_ts(pkt, src->streams[0]->time_base, s->time_base);
      pkt->stream_index = 0;
      ok = av_interleaved_write_frame(dst, pkt) >= 0;
    }
    av_packet_unref(pkt);
  }
  ok = ok && av_write_trailer(dst) >= 0;
  av_packet_free(&pkt);
  if (dst->pb) avio_closep(&dst->pb);
  avformat_free_context(dst);
  avformat_close_input(&src);
  if (!ok) throw std::runtime_error("cannot write " + out);
}

}  // namespace videotest
