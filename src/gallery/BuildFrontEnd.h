// What the gallery build needs from whoever runs it: the window or the command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Concat.h"

namespace keldora {

class BuildFrontEnd {
public:
  virtual ~BuildFrontEnd() = default;

  virtual std::string ExportFileText() = 0;  // untrimmed
  virtual std::string OutputDirText() = 0;   // untrimmed
  virtual void ClearStatus() = 0;
  virtual void AppendStatus(const std::string& line) = 0;
  // The line head + tail ("Converting " and a picture's name). A front end that writes
  // its lines out can take the two where they are: for a name of megabytes, joining them
  // is a copy of it.
  virtual void AppendStatusParts(std::string_view head, std::string_view tail) { AppendStatus(Concat({head, tail})); }
  // An input problem; returns when the user has dismissed it.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void FocusExportFile() = 0;
  virtual void FocusOutputDir() = 0;
  // The output folder could not be created. A front end with a console may also
  // print the line there; by default it is an input problem like the others.
  virtual void ShowCreateDirFailure(const std::string& line) { ShowMessage(line); }
  // Every input check has passed, the export holds `total` entries and the output folder
  // exists: the build proper starts. No input problem is told after this, and nothing
  // but the output folder's creation comes before it.
  virtual void InputsAccepted(size_t total) { (void)total; }
  // Entry i's files were up to date, so it was not converted; called before its
  // status line, for front ends that tell (the status log itself does not change).
  virtual void PictureReused(size_t i) { (void)i; }
  // Why entry i's picture failed (`failed`), or what was damaged in a picture that
  // still converted; `path` is the picture's as the build opened it. Called in entry
  // order, after the entry's status lines.
  virtual void PictureProblem(size_t i, std::string_view path, const std::string& reason, bool failed) {
    (void)i;
    (void)path;
    (void)reason;
    (void)failed;
  }
  // A file of an earlier build removed by pruning (its path).
  virtual void ReportRemoval(const std::string& path) { (void)path; }
  // Progress of the conversions in entry order, for front ends that show it: `done`
  // entries have had their status lines, after each entry's.
  virtual void PicturesDoneInOrder(size_t done, size_t total) {
    (void)done;
    (void)total;
  }
  // Progress as the pictures are converted, for a count that moves with the
  // workers: called once with 0 ended before the first conversion, then as each
  // conversion ends, in the order they end, from the converting threads (possibly
  // several at once, so calls may arrive out of order: the highest `ended` counts).
  virtual void ConversionsEnded(size_t ended, size_t failed, size_t total) {
    (void)ended;
    (void)failed;
    (void)total;
  }
  // The build was stopped (BuildOptions::stop) before its pages: `done` of `total`
  // pictures were converted or up to date.
  virtual void BuildStopped(size_t done, size_t total) {
    (void)done;
    (void)total;
  }
  // Every page is written; `indexPage` is the gallery's first page (the output folder
  // as the build took it, then "/index.html").
  virtual void GalleryWritten(const std::string& indexPage) { (void)indexPage; }
};

}  // namespace keldora
