#include "gallery/GalleryBuild.h"

#include <optional>
#include <string>
#include <vector>

#include "base/TemporaryFiles.h"
#include "gallery/BuildConversions.h"
#include "gallery/BuildInputs.h"
#include "gallery/GalleryPages.h"
#include "gallery/KeywordIndex.h"
#include "gallery/OutputLedger.h"
#include "gallery/OutputStems.h"
#include "gallery/SourceGuard.h"

namespace keldora {

namespace {

// What builds killed part-way left behind would otherwise be published with the gallery;
// and a folder that takes no file is told now, before any picture is decoded for nothing.
void ReadyOutputFolder(const std::string& OutDir) {
  RemoveStaleTemporaryFiles(OutDir);
  CheckFolderTakesFiles(OutDir);
}

std::vector<EntryText> StemsBesideSources(const std::vector<TEntry>& entries, const SourceGuard& sources) {
  return AssignOutputStems(entries, [&sources](const OutputFile& file) { return sources.IsSource(file); });
}

}  // namespace

void GalleryBuild(BuildFrontEnd& ui, EntryList& Entries, const BuildOptions& options) {
  ui.ClearStatus();
  const std::optional<BuildInputs> inputs = ReadInputFields(ui);
  if (!inputs) return;
  const std::optional<bool> utf8 = LoadExport(ui, inputs->exportFile, Entries);
  if (!utf8) return;
  const std::string& OutDir = inputs->outDir;
  if (!MakeOutputFolder(ui, OutDir)) return;
  ui.InputsAccepted(Entries.size());
  ReadyOutputFolder(OutDir);

  const std::vector<TEntry>& entries = Entries.entries();
  const KeywordIndex keywords = BuildKeywordIndex(entries);
  const SourceGuard sources(OutDir, entries);
  RefusePagesOverSources(OutDir, keywords, sources);
  const std::vector<EntryText> stems = StemsBesideSources(entries, sources);

  OutputLedger ledger(OutDir, entries, stems);
  ledger.Load(options.limits.maxBytes);
  ledger.CheckUpToDate(options.full, options.jobs);

  const ConversionsDone conversions = ConvertEntries(ui, entries, stems, OutDir, options, ledger);
  if (!conversions.complete) {
    // Nothing is pruned: what this build did not get to is still the last one's.
    ledger.Finish(false, ui, sources);
    ui.BuildStopped(conversions.finished, Entries.size());
    return;
  }

  WriteGalleryPages(ui, OutDir, entries, stems, conversions.clips, keywords, *utf8, ledger);
  ledger.Finish(options.prune, ui, sources);
  ui.GalleryWritten(OutDir + "/index.html");
}

}  // namespace keldora
