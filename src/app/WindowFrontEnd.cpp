#include "app/WindowFrontEnd.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <QMetaObject>

#include "app/DirectoryEdit.h"
#include "app/FileNameEdit.h"
#include "app/UMain.h"
#include "base/Concat.h"

namespace keldora {

WindowFrontEnd::WindowFrontEnd(TForm1& form, const QString& exportFile, const QString& outputDir)
    : form_(form),
      exportFile_(exportFile.toStdString()),
      outputDir_(outputDir.toStdString()),
      feed_(std::make_shared<StatusFeed>(form)) {}

void WindowFrontEnd::ClearStatus() {
  lines_ = 0;
  feed_->Clear();
}

void WindowFrontEnd::AppendStatus(const std::string& line) {
  ++lines_;
  feed_->Append(QString::fromStdString(line));
}

// Boxes and focus wait for the lines before them to be shown.
void WindowFrontEnd::ShowMessage(const std::string& text) {
  QMetaObject::invokeMethod(
      &form_,
      [f = &form_, feed = feed_.get(), message = QString::fromStdString(text)] {
        feed->Flush();
        f->ShowMessage(message);
      },
      Qt::BlockingQueuedConnection);
}

// The move waits for the build's end: a message box still open would hand the focus
// back to where it was when it closes, and a build's fields take none.
void WindowFrontEnd::FocusExportFile() {
  QMetaObject::invokeMethod(
      &form_,
      [f = &form_, feed = feed_.get()] {
        feed->Flush();
        f->FocusAfterBuild(f->fneGalleryFile);
      },
      Qt::BlockingQueuedConnection);
}

void WindowFrontEnd::FocusOutputDir() {
  QMetaObject::invokeMethod(
      &form_,
      [f = &form_, feed = feed_.get()] {
        feed->Flush();
        f->FocusAfterBuild(f->deOutput);
      },
      Qt::BlockingQueuedConnection);
}

void WindowFrontEnd::ShowCreateDirFailure(const std::string& line) {
  WriteToStandardOutput(line);
  ShowMessage(line);
}

// The window turns to building only now, so that no input problem's box finds it so; the
// build goes on once it has.
void WindowFrontEnd::InputsAccepted(size_t total) {
  QMetaObject::invokeMethod(
      &form_,
      [f = &form_, feed = feed_.get(), total] {
        feed->Flush();
        f->ShowBuildStarted(total);
      },
      Qt::BlockingQueuedConnection);
}

void WindowFrontEnd::ConversionsEnded(size_t done, size_t failed, size_t total) { feed_->Progress(done, failed, total); }

// The reason belongs to the entry's last status line: its failed line, or for a
// damaged picture its "Converting" line.
void WindowFrontEnd::PictureProblem(size_t, std::string_view path, const std::string& reason, bool failed) {
  QMetaObject::invokeMethod(
      &form_,
      [f = &form_, feed = feed_, line = lines_ - 1, text = QString::fromStdString(Concat({path, ": ", reason})),
       failed] {
        feed->Flush();  // the box is cleared for this build, and holds the line, first
        f->ShowPictureProblem(line, text, failed);
      },
      Qt::QueuedConnection);
}

void WindowFrontEnd::BuildStopped(size_t done, size_t total) {
  QMetaObject::invokeMethod(
      &form_, [f = &form_, done, total] { f->ShowStopped(done, total); }, Qt::QueuedConnection);
}

void WindowFrontEnd::GalleryWritten(const std::string& indexPage) {
  QMetaObject::invokeMethod(
      &form_, [f = &form_, page = QString::fromStdString(indexPage)] { f->ShowGalleryWritten(page); },
      Qt::QueuedConnection);
}

void WriteToStandardOutput(const std::string& line) {
  if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) return;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace keldora
