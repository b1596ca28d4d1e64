// The build's front end on a terminal: status lines on standard output, input
// problems on standard error, progress on standard error when it is a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "gallery/BuildFrontEnd.h"

namespace keldora {

class ConsoleFrontEnd : public BuildFrontEnd {
public:
  // Input problems and progress go to `messages`.
  ConsoleFrontEnd(std::string exportFile, std::string outputDir, std::FILE* messages = stderr);

  std::string ExportFileText() override { return exportFile_; }
  std::string OutputDirText() override { return outputDir_; }
  void ClearStatus() override {}
  void AppendStatus(const std::string& line) override;
  void AppendStatusParts(std::string_view head, std::string_view tail) override;
  void ShowMessage(const std::string& text) override;
  void FocusExportFile() override {}
  void FocusOutputDir() override {}
  void PicturesDoneInOrder(size_t done, size_t total) override;
  void ReportRemoval(const std::string& path) override;
  void PictureProblem(size_t i, std::string_view path, const std::string& reason, bool failed) override;

  bool InputProblem() const { return inputProblem_; }
  bool OutputFailed() const { return outputFailed_; }  // a status line could not be written
  void EndProgress();  // clears the progress line, if one is shown

private:
  // At most two parts; the line's end follows them.
  void WriteStatusLine(std::initializer_list<std::string_view> parts);

  std::string exportFile_;
  std::string outputDir_;
  std::FILE* err_;
  bool inputProblem_ = false;
  bool outputFailed_ = false;
  bool showProgress_;
  bool progressShown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDrawn_;
};

}  // namespace keldora
