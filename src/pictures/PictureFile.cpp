#include "pictures/PictureFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pictures/Picture.h"

namespace keldora {

namespace {

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::vector<uint8_t> ReadAll(int fd, size_t size, const std::string& path) {
  std::vector<uint8_t> data;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    throw PictureError("out of memory reading " + path);
  }
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PictureError("read error on " + path);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

}  // namespace

PictureFile::~PictureFile() {
  if (mapped_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

PictureFile::PictureFile(PictureFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      copy_(std::move(other.copy_)) {}

PictureFile& PictureFile::operator=(PictureFile&& other) noexcept {
  if (this != &other) {
    if (mapped_) ::munmap(const_cast<uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    copy_ = std::move(other.copy_);
  }
  return *this;
}

PictureFile PictureFile::Open(const std::string& path) {
  // O_NONBLOCK only matters for what is refused below; reads of regular files never block on it.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) throw PictureError("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw PictureError("not a regular file: " + path);
  PictureFile result;
  if (st.st_size <= 0) return result;
  const size_t size = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (p != MAP_FAILED) {
    result.data_ = static_cast<const uint8_t*>(p);
    result.size_ = size;
    result.mapped_ = true;
    return result;
  }
  result.copy_ = ReadAll(file.fd, size, path);
  result.data_ = result.copy_.data();
  result.size_ = result.copy_.size();
  return result;
}

}  // namespace keldora
