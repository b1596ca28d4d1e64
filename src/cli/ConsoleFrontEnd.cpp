#include "cli/ConsoleFrontEnd.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace keldora {

ConsoleFrontEnd::ConsoleFrontEnd(std::string exportFile, std::string outputDir)
    : exportFile_(std::move(exportFile)),
      outputDir_(std::move(outputDir)),
      showProgress_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

void ConsoleFrontEnd::AppendStatus(const std::string& line) {
  // Status lines and the progress line may share one terminal: clear it first.
  if (progressShown_ && isatty(STDOUT_FILENO)) std::fputs("\r\033[K", stderr);
  // One write a line, past stdio: a signal ends the program with _exit from another
  // thread at any moment, and must find no line held in a buffer.
  const std::string text = line + '\n';
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outputFailed_ = true;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void ConsoleFrontEnd::ShowMessage(const std::string& text) {
  inputProblem_ = true;
  std::fprintf(stderr, "%s\n", text.c_str());
}

void ConsoleFrontEnd::ReportRemoval(const std::string& path) {
  EndProgress();
  std::fprintf(stderr, "Removed %s\n", path.c_str());
}

void ConsoleFrontEnd::PictureProblem(size_t, const std::string& path, const std::string& reason, bool) {
  EndProgress();
  std::fprintf(stderr, "keldora-gallery: %s: %s\n", path.c_str(), reason.c_str());
}

void ConsoleFrontEnd::PicturesDone(size_t done, size_t total) {
  if (!showProgress_ || total == 0) return;
  auto now = std::chrono::steady_clock::now();
  if (done < total && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
  lastDrawn_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  double left = rate > 0 ? static_cast<double>(total - done) / rate : 0.0;
  std::fprintf(stderr, "\r\033[K%zu/%zu pictures, %.1f/s, %.0f s left", done, total, rate, left);
  std::fflush(stderr);
  progressShown_ = true;
}

void ConsoleFrontEnd::EndProgress() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progressShown_ = false;
}

}  // namespace keldora
