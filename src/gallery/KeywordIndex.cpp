#include "gallery/KeywordIndex.h"

#include <string_view>
#include <unordered_map>

namespace keldora {

KeywordIndex BuildKeywordIndex(const std::vector<TEntry>& entries) {
  KeywordIndex index;
  std::unordered_map<std::string_view, uint32_t> ids;  // views into `entries`
  for (uint32_t i = 0; i < entries.size(); ++i) {
    for (const std::string& k : entries[i].Keywords) {
      auto [it, fresh] = ids.try_emplace(k, static_cast<uint32_t>(index.AllKeywords.size()));
      if (fresh) {
        index.AllKeywords.push_back(k);
        index.entriesOf.emplace_back();
      }
      auto& list = index.entriesOf[it->second];
      // An entry that names a keyword twice is still shown once.
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }
  return index;
}

}  // namespace keldora
