#include "gallery/OutputStems.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace keldora {

std::vector<std::string> AssignOutputStems(const std::vector<TEntry>& entries,
                                           const std::function<bool(const std::string&)>& isSource) {
  std::unordered_set<std::string_view> names;
  for (const TEntry& e : entries) names.insert(e.Name);

  std::vector<std::string> stems;
  stems.reserve(entries.size());
  std::unordered_set<std::string> written;  // the files of the stems given
  const auto free = [&](const std::string& stem) {
    const std::string thumbnail = "tmb_" + stem + ".jpg", fullSize = stem + ".jpg";
    if (written.count(thumbnail) || written.count(fullSize)) return false;
    if (isSource && (isSource(thumbnail) || isSource(fullSize))) return false;
    written.insert(thumbnail);
    written.insert(fullSize);
    return true;
  };
  // Per Name, the k to try next: smaller ones were refused before and stay refused.
  std::unordered_map<std::string_view, unsigned> nextSuffix;
  for (const TEntry& e : entries) {
    auto [it, first] = nextSuffix.try_emplace(e.Name, 2u);
    if (first) {
      std::string stem(e.Name);
      if (free(stem)) {
        stems.push_back(std::move(stem));
        continue;
      }
    }
    for (;; ++it->second) {
      std::string candidate = std::string(e.Name) + "_" + std::to_string(it->second);
      if (names.count(candidate) || !free(candidate)) continue;
      stems.push_back(std::move(candidate));
      ++it->second;
      break;
    }
  }
  return stems;
}

}  // namespace keldora
