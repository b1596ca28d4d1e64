#include "gallery/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

#include "gallery/TemporaryFiles.h"

namespace keldora {

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) throw std::runtime_error("File name holds a NUL byte");
  TemporaryFile temp(path);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(temp.fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      throw std::runtime_error("Cannot write file \"" + path + "\": " + std::strerror(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  temp.Commit();
}

}  // namespace keldora
