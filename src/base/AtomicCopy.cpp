#include "base/AtomicCopy.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileDescriptor.h"
#include "base/SystemPath.h"
#include "base/TemporaryFiles.h"
#include "base/WriteError.h"

namespace keldora {

namespace {

[[noreturn]] void TargetFails(const std::string& target, int err) {
  throw WriteError("Cannot create file \"" + target + "\": " + std::strerror(err), err);
}

// What is left after the kernel's copy, or all of it: a read fault is the source's,
// a write fault the target's.
std::string CopyThroughBuffer(int from, int to, off_t offset, const std::string& target) {
  constexpr size_t kBuffer = size_t{1} << 18;
  const std::unique_ptr<char[]> buffer(new char[kBuffer]);
  for (;;) {
    const ssize_t got = ::pread(from, buffer.get(), kBuffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) return {};
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::pwrite(to, buffer.get() + put, static_cast<size_t>(got - put), offset + put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) TargetFails(target, n < 0 ? errno : ENOSPC);
      put += n;
    }
    offset += got;
  }
}

// The kernel's copy, as far as it goes; any refusal (another file system, one that
// cannot, a fault) leaves the rest to the buffer, which tells whose fault it was.
off_t CopyInKernel(int from, int to, off_t size) {
  if (::ioctl(to, FICLONE, from) == 0) {
    struct stat cloned {};
    return ::fstat(to, &cloned) == 0 ? cloned.st_size : 0;  // the file as it was then, grown or not
  }
  off_t in = 0, out = 0;
  while (in < size) {
    const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(size - in), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  return in;
}

}  // namespace

std::string CopyFileAtomically(std::string_view source, const std::string& target) {
  if (target.find('\0') != std::string::npos) throw WriteError("File name holds a NUL byte", EINVAL);
  const FileDescriptor from(::open(SystemPath(source).c_str(), O_RDONLY | O_CLOEXEC));
  if (from.fd < 0) return std::strerror(errno);
  struct stat st {};
  if (::fstat(from.fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  TemporaryFile temp(target);
  const off_t copied = CopyInKernel(from.fd, temp.fd(), st.st_size);
  std::string fault = CopyThroughBuffer(from.fd, temp.fd(), copied, target);
  if (!fault.empty()) return fault;  // the temporary file goes with `temp`
  temp.Commit();
  return {};
}

}  // namespace keldora
