// The build's conversions: every entry's status lines and problems in entry order,
// progress as conversions end, and what each left told to the ledger.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/BuildFrontEnd.h"
#include "gallery/Entry.h"
#include "gallery/GalleryBuild.h"
#include "gallery/OutputLedger.h"

namespace keldora {

struct ConversionsDone {
  bool complete = false;  // every entry was converted or up to date, and no stop came
  size_t finished = 0;    // entries converted or up to date, failed ones included
  // Per entry, the extension of the video clip it has in the folder (".mov"), or empty.
  std::vector<std::string_view> clips;
};

ConversionsDone ConvertEntries(BuildFrontEnd& ui, const std::vector<TEntry>& entries,
                               const std::vector<EntryText>& stems, const std::string& OutDir,
                               const BuildOptions& options, OutputLedger& ledger);

}  // namespace keldora
