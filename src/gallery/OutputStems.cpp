#include "gallery/OutputStems.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace keldora {

std::vector<std::string> AssignOutputStems(const std::vector<TEntry>& entries) {
  std::unordered_set<std::string_view> names;
  for (const TEntry& e : entries) names.insert(e.Name);

  std::vector<std::string> stems;
  stems.reserve(entries.size());
  std::unordered_set<std::string> given;
  // Per Name, the k to try next: smaller ones were refused before and stay refused.
  std::unordered_map<std::string_view, unsigned> nextSuffix;
  for (const TEntry& e : entries) {
    auto [it, first] = nextSuffix.try_emplace(e.Name, 2u);
    if (first) {
      given.insert(e.Name);
      stems.push_back(e.Name);
      continue;
    }
    for (;; ++it->second) {
      std::string candidate = std::string(e.Name) + "_" + std::to_string(it->second);
      if (names.count(candidate) || given.count(candidate)) continue;
      given.insert(candidate);
      stems.push_back(std::move(candidate));
      ++it->second;
      break;
    }
  }
  return stems;
}

}  // namespace keldora
