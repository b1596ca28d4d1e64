// A front end for builds run inside a test: it keeps what the build shows and asks
// nothing of anyone.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "gallery/BuildFrontEnd.h"

namespace testsupport {

struct RecordingFrontEnd : keldora::BuildFrontEnd {
  std::string exportFile, outDir;
  std::vector<std::string> status, messages, removed;
  std::set<size_t> reused;

  std::string ExportFileText() override { return exportFile; }
  std::string OutputDirText() override { return outDir; }
  void ClearStatus() override { status.clear(); }
  void AppendStatus(const std::string& line) override { status.push_back(line); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void FocusExportFile() override {}
  void FocusOutputDir() override {}
  void PictureReused(size_t i) override { reused.insert(i); }
  void ReportRemoval(const std::string& path) override { removed.push_back(path); }
};

}  // namespace testsupport
