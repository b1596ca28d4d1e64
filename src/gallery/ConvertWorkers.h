// Converting every entry's picture, on one or several workers, with the status log
// in entry order exactly as one worker would write it; a video's clip is copied with
// its picture.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/BuildRecord.h"
#include "gallery/Entry.h"
#include "pictures/ConvertPicture.h"
#include "pictures/Picture.h"

namespace keldora {

// One picture into its two files, as ConvertPicture does it (which an empty one means).
using PictureConverter = std::function<ConvertResult(const TEntry& entry, const std::string& OutDir,
                                                     std::string_view stem, const ConversionContext& limits)>;

struct ConvertRequest {
  const std::vector<TEntry>& entries;
  const std::vector<EntryText>& stems;
  const std::string& OutDir;
  unsigned jobs;  // 0: one per core
  ConversionContext limits;
  // Runs as each conversion ends, with its result, in the order they end: on a
  // worker, possibly on several at once. May be empty.
  std::function<void(bool ok)> finished;
  // Entries whose files are up to date are reported as converted, and not converted.
  const std::vector<char>* upToDate = nullptr;
  // When given, filled for each entry converted with the state its source had while it
  // was read, where that state is sure to describe what was read; empty otherwise.
  std::vector<std::optional<FileState>>* sourceStates = nullptr;
  // Once this is true no further conversion starts; those under way end as usual.
  const std::atomic<bool>* stop = nullptr;
  PictureConverter convert{};  // empty: ConvertPicture
};

// `before(i)` runs before entry i's result is reported and `after(i, result)` after
// it, both on the calling thread and in entry order, for the entries converted. An
// exception from a conversion (a folder that cannot be written) stops the run: no
// entry after it is started, and it is rethrown at that entry's turn. Returns false
// when the request's stop left entries unconverted.
bool ConvertAll(const ConvertRequest& request, const std::function<void(size_t)>& before,
                const std::function<void(size_t, const ConvertResult&)>& after);

}  // namespace keldora
