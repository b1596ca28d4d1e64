// Some decoding libraries print diagnostics of their own on the C library's stderr stream
// (libjxl a line for each failure it meets in a damaged file), which would stand beside
// the program's one line per failed picture. For as long as this lives, that stream goes
// to /dev/null and the program's own messages to Messages(), the standard error it was
// started with. Writes to descriptor 2 itself (a sanitizer's report, the C library's
// abort messages) still reach standard error.
#pragma once

#include <cstdio>

namespace keldora {

class QuietLibraryStderr {
 public:
  QuietLibraryStderr();
  ~QuietLibraryStderr();
  QuietLibraryStderr(const QuietLibraryStderr&) = delete;
  QuietLibraryStderr& operator=(const QuietLibraryStderr&) = delete;

  // Unbuffered, as stderr is; the original stderr when the redirection could not be made.
  std::FILE* Messages() const { return messages_ ? messages_ : original_; }

 private:
  std::FILE* original_;
  std::FILE* messages_ = nullptr;
  std::FILE* quiet_ = nullptr;
};

}  // namespace keldora
