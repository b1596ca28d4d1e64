#include "pictures/readers/VideoInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pictures/readers/ReaderTools.h"

namespace keldora::video {

namespace {

// libavformat's reads come in pieces of this size; it is all the input holds.
constexpr int kBufferBytes = 64 << 10;

}  // namespace

VideoInput VideoInput::OverFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) Fail(std::string("cannot read the file: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) Fail("not a regular file");
  auto source = std::make_unique<Source>();
  source->fd = fd;
  source->size = st.st_size;
  return VideoInput(std::move(source));
}

VideoInput VideoInput::OverBytes(ByteSpan bytes) {
  auto source = std::make_unique<Source>();
  source->bytes = bytes;
  source->size = static_cast<int64_t>(bytes.size());
  return VideoInput(std::move(source));
}

VideoInput::VideoInput(std::unique_ptr<Source> source) : source_(std::move(source)) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (!buffer) Fail("out of memory for the video's input buffer");
  io_ = avio_alloc_context(buffer, kBufferBytes, 0, source_.get(), &Read, nullptr, &Seek);
  if (!io_) {
    av_free(buffer);
    Fail("out of memory for the video's input");
  }
}

VideoInput::VideoInput(VideoInput&& other) noexcept
    : source_(std::move(other.source_)), io_(std::exchange(other.io_, nullptr)) {}

VideoInput::~VideoInput() {
  if (!io_) return;
  // libavformat may have replaced the buffer it was given: free the one it holds now.
  av_freep(&io_->buffer);
  avio_context_free(&io_);
}

int VideoInput::Read(void* opaque, uint8_t* buf, int size) {
  auto* s = static_cast<Source*>(opaque);
  if (size <= 0) return 0;
  if (s->offset >= s->size) return AVERROR_EOF;
  const size_t want = static_cast<size_t>(std::min<int64_t>(size, s->size - s->offset));
  if (s->fd < 0) {
    std::memcpy(buf, s->bytes.data() + s->offset, want);
    s->offset += static_cast<int64_t>(want);
    return static_cast<int>(want);
  }
  ssize_t got;
  do got = pread(s->fd, buf, want, s->offset);
  while (got < 0 && errno == EINTR);
  if (got < 0) return s->readError = AVERROR(errno);
  if (got == 0) return AVERROR_EOF;  // shortened since it was opened
  s->offset += got;
  return static_cast<int>(got);
}

int64_t VideoInput::Seek(void* opaque, int64_t offset, int whence) {
  auto* s = static_cast<Source*>(opaque);
  int64_t from;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return s->size;
    case SEEK_SET: from = 0; break;
    case SEEK_CUR: from = s->offset; break;
    case SEEK_END: from = s->size; break;
    default: return AVERROR(EINVAL);
  }
  int64_t to;  // a demuxer may ask for any offset a damaged file names
  if (__builtin_add_overflow(from, offset, &to) || to < 0) return AVERROR(EINVAL);
  s->offset = to;  // past the end reads as the end
  return to;
}

}  // namespace keldora::video
