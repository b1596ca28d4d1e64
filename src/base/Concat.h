// Text joined from pieces into one string of exactly their size.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/HugePages.h"

namespace keldora {

// One allocation and one copy of each piece, where a + b + c may copy the first pieces
// again as the string grows. A result of megabytes (a status line of a very long name)
// asks for 2 MB pages, as any large array filled in one go.
inline std::string Concat(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  AdviseHugePages(text.data(), text.capacity());
  for (std::string_view piece : pieces) text += piece;
  return text;
}

}  // namespace keldora
