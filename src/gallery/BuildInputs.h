// The build's inputs, checked before anything is written: the two fields, the export
// and the output folder. Each problem is told through the front end and ends the build.
#pragma once

#include <optional>
#include <string>

#include "gallery/BuildFrontEnd.h"
#include "gallery/Entry.h"

namespace keldora {

struct BuildInputs {
  std::string exportFile, outDir;  // trimmed, neither empty
};

// The two fields, trimmed; nothing when one is empty or the export file does not exist.
std::optional<BuildInputs> ReadInputFields(BuildFrontEnd& ui);

// Reads the export into `Entries`, a relative picture path found beside the export when
// the current folder has nothing under it. Nothing when the export cannot be loaded;
// else whether its text is UTF-8 beyond ASCII.
std::optional<bool> LoadExport(BuildFrontEnd& ui, const std::string& exportFile, EntryList& Entries);

// Creates the output folder with its parents; false when it cannot be.
bool MakeOutputFolder(BuildFrontEnd& ui, const std::string& outDir);

}  // namespace keldora
