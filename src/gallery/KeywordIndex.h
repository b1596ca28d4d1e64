// The build's keywords in order of first appearance, with the entries that carry each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gallery/Entry.h"

namespace keldora {

struct KeywordIndex {
  std::vector<std::string> AllKeywords;          // distinct, exact bytes, first appearance first
  std::vector<std::vector<uint32_t>> entriesOf;  // per keyword: indices of the entries carrying it, in order
};

KeywordIndex BuildKeywordIndex(const std::vector<TEntry>& entries);

}  // namespace keldora
