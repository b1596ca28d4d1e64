#include "gallery/OutputStems.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/TextHash.h"

namespace keldora {

std::vector<EntryText> AssignOutputStems(const std::vector<TEntry>& entries,
                                         const std::function<bool(const OutputFile&)>& isSource) {
  // Per Name, whether an entry had it already and the k to try next (smaller ones were
  // refused before and stay refused); the keys are every entry's Name. Each entry finds
  // its Name's through a pointer kept from filling the table, which stays valid as the
  // table grows: a Name of megabytes is hashed once.
  struct Suffixes {
    bool seen = false;
    unsigned next = 2;
  };
  std::unordered_map<std::string_view, Suffixes, TextHash> byName;
  byName.reserve(entries.size());
  std::vector<Suffixes*> suffixesOf;
  suffixesOf.reserve(entries.size());
  for (const TEntry& e : entries) suffixesOf.push_back(&byName[e.Name]);

  std::vector<EntryText> stems;
  stems.reserve(entries.size());
  // The files of the stems given; they view those stems, whose bytes stay where they are
  // when a stem moves into the list.
  std::unordered_set<OutputFile, OutputFile::Hash> written;
  written.reserve(2 * entries.size());
  // Put in first and taken out again when the stem is refused. A video's clip is a
  // name of its own kind, which no picture file and no other stem's clip can have; it
  // is only held against the sources.
  const auto free = [&](std::string_view stem, std::string_view source) {
    const auto [thumbnail, fullSize] = OutputFile::FilesOf(stem);
    if (!written.insert(thumbnail).second) return false;
    bool taken = written.insert(fullSize).second;
    if (!taken) {
      written.erase(thumbnail);
      return false;
    }
    if (isSource) {
      const std::optional<OutputFile> clip = OutputFile::ClipOf(stem, source);
      taken = !isSource(thumbnail) && !isSource(fullSize) && !(clip && isSource(*clip));
    }
    if (!taken) {
      written.erase(thumbnail);
      written.erase(fullSize);
    }
    return taken;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = entries[i].Name;
    Suffixes& suffixes = *suffixesOf[i];
    const std::string_view source = entries[i].FileName;
    if (!std::exchange(suffixes.seen, true) && free(name, source)) {
      stems.push_back(EntryText::Shared(name));
      continue;
    }
    for (;; ++suffixes.next) {
      EntryText candidate(Concat({name, "_", std::to_string(suffixes.next)}));
      if (byName.count(candidate) || !free(candidate, source)) continue;
      stems.push_back(std::move(candidate));
      ++suffixes.next;
      break;
    }
  }
  return stems;
}

}  // namespace keldora
