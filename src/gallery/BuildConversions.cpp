/*
 * Runs the conversion of every entry through ConvertAll and passes what happens on to the front
 * end and the ledger. Atomic counters shared by the converting threads feed ConversionsEnded. The
 * per-entry callbacks write status lines and problems and report each result to the ledger. The
 * clip extensions collected there are returned, together with whether the run was complete.
 */
#include "gallery/BuildConversions.h"

#include <atomic>

#include "gallery/ConvertWorkers.h"
#include "pictures/ConvertPicture.h"
#include "pictures/VideoFormats.h"

namespace keldora {

ConversionsDone ConvertEntries(BuildFrontEnd& ui, const std::vector<TEntry>& entries,
                               const std::vector<EntryText>& stems, const std::string& OutDir,
                               const BuildOptions& options, OutputLedger& ledger) {
  ConvertRequest request{entries, stems, OutDir, options.jobs, options.limits, {}};  // ended: below
  request.upToDate = &ledger.upToDate();
  request.stop = options.stop;
  request.convert = options.convert;
  if (ledger.recording()) request.sourceStates = &ledger.sourceStates();
  const size_t total = entries.size();
  std::vector<std::string_view> clips(total);
  std::atomic<size_t> ended{0}, failed{0};
  ui.ConversionsEnded(0, 0, total);
  // Runs on the converting threads. Each end adds one to `ended`, and a failure also adds one to
  // `failed`, so the second failure reports 2.
  request.finished = [&](bool ok) {
    const size_t bad = ok ? failed.load() : failed.fetch_add(1) + 1;
    ui.ConversionsEnded(ended.fetch_add(1) + 1, bad, total);
  };
  const bool converted = ConvertAll(
      request,
      [&](size_t i) {
        if (ledger.upToDate()[i]) ui.PictureReused(i);
        ui.AppendStatusParts("Converting ", entries[i].Name);
      },
      [&](size_t i, const ConvertResult& result) {
        if (!result.written) ui.AppendStatus(kConvertFailedLine);
        if (!result.reason.empty())
          ui.PictureProblem(i, entries[i].FileName, result.reason, !result.written);
        ledger.PictureDone(i, result.written, !result.reason.empty(), result.decoder);
        if (result.written) clips[i] = VideoClipExtension(entries[i].FileName);
        ui.PicturesDoneInOrder(i + 1, total);
      });
  // A stop request seen here makes the run incomplete, even when every entry has already finished.
  return {converted && !(options.stop && options.stop->load()), ended.load(), std::move(clips)};
}

}  // namespace keldora
