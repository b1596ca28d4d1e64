// The build's view of the window while the build runs on its worker thread.
// Status lines and the count go to the window's thread in order, gathered in a
// StatusFeed; message boxes block the worker until the user has closed them.
#pragma once

#include <memory>

#include <QString>

#include "app/StatusFeed.h"
#include "gallery/BuildFrontEnd.h"

namespace keldora {

class TForm1;

class WindowFrontEnd : public BuildFrontEnd {
public:
  // The two texts are taken when the build starts, on the window's thread.
  WindowFrontEnd(TForm1& form, const QString& exportFile, const QString& outputDir);

  std::string ExportFileText() override { return exportFile_; }
  std::string OutputDirText() override { return outputDir_; }
  void ClearStatus() override;
  void AppendStatus(const std::string& line) override;
  void ShowMessage(const std::string& text) override;
  void FocusExportFile() override;
  void FocusOutputDir() override;
  void ShowCreateDirFailure(const std::string& line) override;
  void InputsAccepted(size_t total) override;
  void ConversionsEnded(size_t done, size_t failed, size_t total) override;
  void PictureProblem(size_t i, std::string_view path, const std::string& reason, bool failed) override;
  void BuildStopped(size_t done, size_t total) override;
  void GalleryWritten(const std::string& indexPage) override;

  // On the window's thread, once the build has ended: every line still on its way is shown.
  void FlushStatus() { feed_->Flush(); }

private:
  TForm1& form_;
  const std::string exportFile_;
  const std::string outputDir_;
  std::shared_ptr<StatusFeed> feed_;
  int lines_ = 0;  // status lines sent so far: the next one's number in the box
};

// Writes the line to standard output when the process has one; failures are ignored.
void WriteToStandardOutput(const std::string& line);

}  // namespace keldora
