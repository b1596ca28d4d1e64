#include "gallery/GalleryBuild.h"

#include <atomic>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include "gallery/ConvertQueue.h"
#include "gallery/ExportReader.h"
#include "gallery/KeywordIndex.h"
#include "gallery/OutputStems.h"
#include "gallery/TemporaryFiles.h"
#include "pages/PageWriter.h"
#include "pictures/ConvertPicture.h"

namespace keldora {

namespace {

// Leading and trailing characters with codes up to 32 go.
std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return std::string(text.substr(b, e - b));
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// mkdir -p, top level first. An existing folder counts as success.
bool CreateFolders(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    if (path[pos - 1] == '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void GalleryBuild(TBuildFrontEnd& ui, std::vector<TEntry>& Entries, const BuildOptions& options) {
  ui.ClearStatus();

  const std::string ExportFile = Trim(ui.ExportFileText());
  if (ExportFile.empty()) {
    ui.ShowMessage("Select a gallery file first");
    ui.FocusExportFile();
    return;
  }
  if (!IsExistingFile(ExportFile)) {
    ui.ShowMessage("The file \"" + ExportFile + "\" does not exist.");
    return;
  }
  const std::string OutDir = Trim(ui.OutputDirText());
  if (OutDir.empty()) {
    ui.ShowMessage("Select an output directory");
    ui.FocusOutputDir();
    return;
  }

  bool utf8 = false;
  {
    std::optional<ExportLines> lines = LoadExportLines(ExportFile);
    if (!lines) {
      ui.ShowMessage("Failed to load \"" + ExportFile + "\"");
      return;
    }
    Entries = ParseExportLines(lines->lines);
    utf8 = lines->utf8;
  }  // the export's text is released before any picture is converted

  if (!CreateFolders(OutDir)) {
    ui.ShowCreateDirFailure("Failed to create directory \"" + OutDir + "\"");
    return;
  }
  // What builds killed part-way left behind would otherwise be published with the gallery.
  RemoveStaleTemporaryFiles(OutDir);

  const KeywordIndex keywords = BuildKeywordIndex(Entries);
  const std::vector<std::string> stems = AssignOutputStems(Entries);

  const size_t total = Entries.size();
  std::atomic<size_t> finished{0}, failed{0};
  ui.PicturesFinished(0, 0, total);
  ConvertAll(
      {Entries, stems, OutDir, options.jobs, options.limits,
       [&](bool ok) {
         const size_t bad = ok ? failed.load() : failed.fetch_add(1) + 1;
         ui.PicturesFinished(finished.fetch_add(1) + 1, bad, total);
       }},
      [&](size_t i) { ui.AppendStatus("Converting " + Entries[i].Name); },
      [&](size_t i, bool ok) {
        if (!ok) ui.AppendStatus(kConvertFailedLine);
        ui.PicturesDone(i + 1, total);
      });

  const PageSource pages{Entries, stems, &keywords.renamedPages, utf8};
  ui.AppendStatus("Creating index.html");
  std::string scratch;
  WritePage("Full Gallery", OutDir + "/index.html", pages, nullptr, scratch);

  for (size_t k = 0; k < keywords.AllKeywords.size(); ++k) {
    const std::string& keyword = keywords.AllKeywords[k];
    if (keyword.empty()) continue;
    const std::string& fileName = keywords.pageFiles[k];
    ui.AppendStatus("Creating " + fileName);
    WritePage("Images for keyword: " + keyword, OutDir + "/" + fileName, pages, &keywords.entriesOf[k], scratch);
  }
}

}  // namespace keldora
