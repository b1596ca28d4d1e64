/*
 * Points the C stderr stream at /dev/null while this object lives, keeping a duplicate of
 * descriptor 2 for the program's own messages; the destructor restores stderr before closing both
 * streams.
 */
#include "base/QuietLibraryStderr.h"

#include <fcntl.h>
#include <unistd.h>

namespace keldora {

QuietLibraryStderr::QuietLibraryStderr() : original_(stderr) {
  const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return;
  messages_ = ::fdopen(fd, "w");
  if (!messages_) {
    ::close(fd);
    return;
  }
  std::setvbuf(messages_, nullptr, _IONBF, 0);
  quiet_ = std::fopen("/dev/null", "we");
  // If /dev/null cannot be opened, stderr is left as it was and library diagnostics still show.
  if (quiet_) stderr = quiet_;
}

QuietLibraryStderr::~QuietLibraryStderr() {
  stderr = original_;
  if (quiet_) std::fclose(quiet_);
  if (messages_) std::fclose(messages_);
}

}  // namespace keldora
