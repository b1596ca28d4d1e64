/*
 * Copies a video entry's source beside its written picture; a failed copy turns that entry's
 * result into a failure with the reason, while a fault of the folder itself escapes.
 */
#include "gallery/ClipCopy.h"

#include <optional>

#include "base/AtomicCopy.h"
#include "base/WriteError.h"
#include "gallery/OutputFile.h"

namespace keldora {

void CopyClipOf(const TEntry& entry, const std::string& OutDir, std::string_view stem, ConvertResult& result) {
  if (!result.written) return;
  const std::optional<OutputFile> clip = OutputFile::ClipOf(stem, entry.FileName);
  if (!clip) return;
  std::string fault;
  try {
    fault = CopyFileAtomically(entry.FileName, Concat({OutDir, "/", clip->Name()}));
    if (!fault.empty()) fault = "the video could not be copied: " + fault;
  } catch (const WriteError& e) {
    // A folder fault ends the whole run, as for any output.
    if (e.FolderFault()) throw;
    fault = e.what();
  }
  if (fault.empty()) return;
  result.written = false;
  result.reason = std::move(fault);
  result.decoder.clear();
}

}  // namespace keldora
