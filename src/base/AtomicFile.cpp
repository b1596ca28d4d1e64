#include "base/AtomicFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/TemporaryFiles.h"
#include "base/WriteError.h"

namespace keldora {

namespace {

// Whether `path` is a regular file holding exactly `bytes`. Anything unreadable or
// odd counts as different, so it is replaced as before.
bool HoldsExactly(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == bytes.size();
  char buf[65536];
  size_t at = 0;
  while (same) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = n == 0 && at == bytes.size();
      break;
    }
    const size_t got = static_cast<size_t>(n);
    same = got <= bytes.size() - at && std::memcmp(buf, bytes.data() + at, got) == 0;
    at += got;
  }
  ::close(fd);
  return same;
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) throw WriteError("File name holds a NUL byte", EINVAL);
  // A file already holding these bytes stays, with its time, so upload tools skip it.
  // Checked before anything is written: a re-run then costs one read of the old file.
  if (HoldsExactly(path, bytes)) return;
  TemporaryFile temp(path);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(temp.fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      throw WriteError("Cannot create file \"" + path + "\": " + std::strerror(err), err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  temp.Commit();
}

}  // namespace keldora
