/*
 * Writes a file so that readers see either its old content or all of the new. The bytes first go
 * to a temporary file with a unique name beside the target, which is then renamed over it. On
 * every failure the temporary file is removed and a runtime_error is thrown that names the target
 * and the system's reason. A target that already holds the same bytes is left untouched.
 */
#include "gallery/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keldora {

namespace {

// The name joins the process id, a counter shared by all threads, the steady clock and the attempt
// number, so two writers rarely pick the same one. It stays in the target's folder because rename
// cannot move a file across file systems.
std::string TempNameFor(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  char suffix[64];
  auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::snprintf(suffix, sizeof suffix, ".kgm-%d-%u-%llx-%u.tmp", static_cast<int>(getpid()), counter++, now, attempt);
  return dir + suffix;
}

// Whether `path` is a regular file holding exactly `bytes`. Anything unreadable or
// odd counts as different, so it is replaced as before.
bool HoldsExactly(const std::string& path, std::string_view bytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO at that name; such a file then fails the
  // regular-file test.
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
      // The file counts as the same only when its end comes exactly after the last expected byte.
      same = n == 0 && at == bytes.size();
      break;
    }
    const size_t got = static_cast<size_t>(n);
    // The length test comes first, so memcmp never reads past `bytes` when the file has grown
    // since fstat.
    same = got <= bytes.size() - at && std::memcmp(buf, bytes.data() + at, got) == 0;
    at += got;
  }
  ::close(fd);
  return same;
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  throw std::runtime_error(what + " \"" + path + "\": " + std::strerror(err));
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) throw std::runtime_error("File name holds a NUL byte");
  std::string temp;
  int fd = -1;
  // O_EXCL makes open fail with EEXIST when the name is taken. Attempts 0 to 101 are tried, 102
  // names in all, before the error is thrown.
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temp = TempNameFor(path, attempt);
    // 0666 so the finished file gets the rights the user's umask gives new files.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) Fail("Cannot create file", path, errno);
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so that case is reported as no space.
      int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(temp.c_str());
      Fail("Cannot write file", path, err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // close may report a delayed write error, so its result decides as well.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    Fail("Cannot write file", path, err);
  }
  // A file already holding these bytes stays, with its time, so upload tools skip it.
  if (HoldsExactly(path, bytes)) {
    ::unlink(temp.c_str());
    return;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    Fail("Cannot create file", path, err);
  }
}

}  // namespace keldora
