#include "cli/ConsoleFrontEnd.h"

#include <cerrno>
#include <cstdio>

#include <sys/uio.h>
#include <unistd.h>

namespace keldora {

namespace {

// Up to seven `parts` and a line end in one write, each from where it lies (a name of
// megabytes is not copied to be joined); false when the write fails.
bool WriteLine(int fd, std::initializer_list<std::string_view> parts) {
  static const char kEnd = '\n';
  constexpr size_t kMostParts = 7;
  iovec pieces[kMostParts + 1];
  size_t count = 0;
  for (std::string_view part : parts) {
    if (count == kMostParts) break;
    pieces[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  pieces[count++] = {const_cast<char*>(&kEnd), 1};
  for (iovec* next = pieces; next < pieces + count;) {
    const ssize_t n = ::writev(fd, next, static_cast<int>(pieces + count - next));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // On past what went out: the pieces written whole, then into the one it stopped in.
    size_t done = static_cast<size_t>(n);
    for (; next < pieces + count && done >= next->iov_len; ++next) done -= next->iov_len;
    if (next < pieces + count) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return true;
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(std::string exportFile, std::string outputDir, std::FILE* messages)
    : exportFile_(std::move(exportFile)),
      outputDir_(std::move(outputDir)),
      err_(messages),
      showProgress_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

void ConsoleFrontEnd::AppendStatus(const std::string& line) { WriteStatusLine({line}); }

void ConsoleFrontEnd::AppendStatusParts(std::string_view head, std::string_view tail) { WriteStatusLine({head, tail}); }

void ConsoleFrontEnd::WriteStatusLine(std::initializer_list<std::string_view> parts) {
  // Status lines and the progress line may share one terminal: clear it first.
  if (progressShown_ && isatty(STDOUT_FILENO)) std::fputs("\r\033[K", err_);
  // One write a line, past stdio: a signal ends the program with _exit from another
  // thread at any moment, and must find no line held in a buffer.
  if (!WriteLine(STDOUT_FILENO, parts)) outputFailed_ = true;
}

void ConsoleFrontEnd::ShowMessage(const std::string& text) {
  inputProblem_ = true;
  std::fprintf(err_, "%s\n", text.c_str());
}

void ConsoleFrontEnd::ReportRemoval(const std::string& path) {
  EndProgress();
  std::fprintf(err_, "Removed %s\n", path.c_str());
}

void ConsoleFrontEnd::PictureProblem(size_t, std::string_view path, const std::string& reason, bool) {
  EndProgress();
  // Standard error is unbuffered: nothing of stdio's is waiting to go before this line.
  // The path and the reason up to a NUL, as a %s of them printed.
  WriteLine(STDERR_FILENO, {"keldora-gallery: ", path.substr(0, path.find('\0')), ": ",
                            std::string_view(reason).substr(0, reason.find('\0'))});
}

void ConsoleFrontEnd::PicturesDoneInOrder(size_t done, size_t total) {
  if (!showProgress_ || total == 0) return;
  auto now = std::chrono::steady_clock::now();
  if (done < total && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
  lastDrawn_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  double left = rate > 0 ? static_cast<double>(total - done) / rate : 0.0;
  std::fprintf(err_, "\r\033[K%zu/%zu pictures, %.1f/s, %.0f s left", done, total, rate, left);
  std::fflush(err_);
  progressShown_ = true;
}

void ConsoleFrontEnd::EndProgress() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  progressShown_ = false;
}

}  // namespace keldora
