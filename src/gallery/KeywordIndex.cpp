#include "gallery/KeywordIndex.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace keldora {

KeywordIndex BuildKeywordIndex(const std::vector<TEntry>& entries) {
  KeywordIndex index;
  std::unordered_map<std::string_view, uint32_t> ids;  // views into `entries`
  for (uint32_t i = 0; i < entries.size(); ++i) {
    for (std::string_view k : entries[i].Keywords) {
      auto [it, fresh] = ids.try_emplace(k, static_cast<uint32_t>(index.AllKeywords.size()));
      if (fresh) {
        index.AllKeywords.emplace_back(k);
        index.entriesOf.emplace_back();
      }
      auto& list = index.entriesOf[it->second];
      // An entry that names a keyword twice is still shown once.
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }
  index.pageFiles = KeywordPageFiles(index.AllKeywords);
  for (size_t k = 0; k < index.AllKeywords.size(); ++k) {
    const std::string& keyword = index.AllKeywords[k];
    const std::string& file = index.pageFiles[k];
    if (!keyword.empty() && file.compare(4, file.size() - 9, keyword) != 0) index.renamedPages.emplace(keyword, file);
  }
  return index;
}

std::vector<std::string> KeywordPageFiles(const std::vector<std::string>& AllKeywords) {
  std::vector<std::string> files;
  files.reserve(AllKeywords.size());
  std::unordered_set<std::string> given;
  for (const std::string& keyword : AllKeywords) {
    if (keyword.empty()) {
      files.emplace_back();
      continue;
    }
    std::string stem;
    stem.reserve(keyword.size());
    for (char c : keyword) {
      if (c == '/') stem += "%2F";
      else if (c == '\0') stem += "%00";
      else stem += c;
    }
    std::string file = "key_" + stem + ".html";
    // Lower-cased keywords hold no literal "%2F", so two names can only meet where a stem
    // holds "%00" (a suffixed name keeps it too): only those need the record.
    if (stem.find("%00") != std::string::npos) {
      for (unsigned n = 2; given.count(file); ++n) file = "key_" + stem + "_" + std::to_string(n) + ".html";
      given.insert(file);
    }
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace keldora
