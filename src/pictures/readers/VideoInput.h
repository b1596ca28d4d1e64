// What libavformat reads a clip through: an AVIOContext over an open file (pread at an
// offset of our own, so the descriptor's own position is never moved) or over bytes in
// memory. Only a small buffer is held, whatever the file's size.
#pragma once

#include <cstdint>
#include <memory>

#include "base/ByteSpan.h"
#include "pictures/readers/VideoLibrary.h"

namespace keldora::video {

class VideoInput {
public:
  // Throws PictureError when `fd` is not a regular file.
  static VideoInput OverFile(int fd);
  static VideoInput OverBytes(ByteSpan bytes);
  ~VideoInput();
  VideoInput(VideoInput&& other) noexcept;
  VideoInput(const VideoInput&) = delete;
  VideoInput& operator=(const VideoInput&) = delete;
  VideoInput& operator=(VideoInput&&) = delete;

  // For AVFormatContext::pb; stays ours (AVFMT_FLAG_CUSTOM_IO) and must outlive the format.
  AVIOContext* context() const { return io_; }
  // The error of the last read that failed (not the file's end), 0 when none did.
  int readError() const { return source_->readError; }

private:
  struct Source {
    int fd = -1;
    ByteSpan bytes;
    int64_t size = 0;
    int64_t offset = 0;
    int readError = 0;
  };
  explicit VideoInput(std::unique_ptr<Source> source);
  static int Read(void* opaque, uint8_t* buf, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  std::unique_ptr<Source> source_;  // where the callbacks find it, moved or not
  AVIOContext* io_ = nullptr;
};

}  // namespace keldora::video
