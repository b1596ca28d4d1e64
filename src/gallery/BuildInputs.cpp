#include "gallery/BuildInputs.h"

#include <string_view>

#include <sys/stat.h>

#include "base/Concat.h"
#include "base/SystemPath.h"
#include "gallery/ExportReader.h"
#include "gallery/MakeFolders.h"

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

bool Exists(const SystemPath& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A relative picture path is the current folder's; when nothing is there under it but
// there is beside the export file, that is the one meant (a window started from the
// menu runs in the home folder).
void FindBesideExport(EntryList& Entries, const std::string& ExportFile) {
  const size_t slash = ExportFile.rfind('/');
  if (slash == std::string::npos) return;  // the export is in the current folder
  const std::string_view folder = std::string_view(ExportFile).substr(0, slash + 1);
  for (size_t i = 0; i < Entries.size(); ++i) {
    const std::string_view path = Entries[i].FileName;
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string_view::npos || Exists(SystemPath(path)))
      continue;
    if (Exists(SystemPath({folder, path}))) Entries.SetFileName(i, Concat({folder, path}));
  }
}

}  // namespace

std::optional<BuildInputs> ReadInputFields(BuildFrontEnd& ui) {
  BuildInputs inputs;
  inputs.exportFile = Trim(ui.ExportFileText());
  if (inputs.exportFile.empty()) {
    ui.ShowMessage("Select a gallery file first");
    ui.FocusExportFile();
    return std::nullopt;
  }
  if (!IsExistingFile(inputs.exportFile)) {
    ui.ShowMessage("The file \"" + inputs.exportFile + "\" does not exist.");
    return std::nullopt;
  }
  inputs.outDir = Trim(ui.OutputDirText());
  if (inputs.outDir.empty()) {
    ui.ShowMessage("Select an output directory");
    ui.FocusOutputDir();
    return std::nullopt;
  }
  return inputs;
}

std::optional<bool> LoadExport(BuildFrontEnd& ui, const std::string& exportFile, EntryList& Entries) {
  bool utf8 = false;
  {
    std::string refusal;
    std::optional<ExportLines> lines = LoadExportLines(exportFile, refusal);
    if (!lines) {
      ui.ShowMessage("Failed to load \"" + exportFile + "\"" + (refusal.empty() ? "" : ": " + refusal));
      return std::nullopt;
    }
    utf8 = lines->utf8;
    Entries = ParseExportLines(std::move(*lines));
  }  // the list of lines is released before any picture is converted; the entries keep the text
  FindBesideExport(Entries, exportFile);
  return utf8;
}

bool MakeOutputFolder(BuildFrontEnd& ui, const std::string& outDir) {
  if (MakeFolders(outDir, 0777)) return true;
  ui.ShowCreateDirFailure("Failed to create directory \"" + outDir + "\"");
  return false;
}

}  // namespace keldora
