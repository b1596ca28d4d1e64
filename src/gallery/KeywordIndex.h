// The build's keywords in order of first appearance, with the entries that carry each.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "gallery/Entry.h"

namespace keldora {

struct KeywordIndex {
  std::vector<std::string> AllKeywords;          // distinct, exact bytes, first appearance first
  std::vector<std::vector<uint32_t>> entriesOf;  // per keyword: indices of the entries carrying it, in order
  std::vector<std::string> pageFiles;            // per keyword: its page's file name; empty for the empty keyword
  // The keywords whose page is not "key_" + keyword + ".html", with the file name they got.
  std::unordered_map<std::string, std::string> renamedPages;
};

KeywordIndex BuildKeywordIndex(const std::vector<TEntry>& entries);

// "key_" + the keyword + ".html", every "/" written "%2F" and every NUL "%00", so that
// no keyword leads into a folder; a name an earlier keyword already has gets "_" + n
// before ".html" with the smallest n >= 2 still free. The empty keyword has no page.
std::vector<std::string> KeywordPageFiles(const std::vector<std::string>& AllKeywords);

}  // namespace keldora
