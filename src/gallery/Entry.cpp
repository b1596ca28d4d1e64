/*
 * Builds and compares entry text and keyword lists, which either own a heap copy of their bytes or
 * only view bytes kept alive elsewhere.
 */
#include "gallery/Entry.h"

#include <cstring>
#include <new>
#include <ostream>

namespace keldora {

const char* TextBlock::Copy(const char* text, size_t size) {
  // Empty text allocates nothing and gives a null pointer.
  if (size == 0) return nullptr;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

EntryText::EntryText(std::string_view text) { Own(TextBlock::Copy(text.data(), text.size()), text.size()); }

// Borrows the bytes: the caller keeps `text` alive as long as the result.
EntryText EntryText::Shared(std::string_view text) noexcept {
  EntryText shared;
  shared.View(text.data(), text.size());
  return shared;
}

std::ostream& operator<<(std::ostream& out, const EntryText& text) { return out << text.view(); }

EntryKeywords::EntryKeywords(const std::vector<std::string>& keywords) {
  std::vector<EntryText> views;
  views.reserve(keywords.size());
  // These views borrow the strings' bytes and live only in this function.
  for (const std::string& k : keywords) views.push_back(EntryText::Shared(k));
  *this = EntryKeywords(views.data(), views.size());
}

const EntryText* KeywordBlock::Copy(const EntryText* first, size_t count) {
  if (count == 0) return nullptr;
  // One allocation holds count views followed by all their bytes: e.g. "ab" and "c" take 2 *
  // sizeof(EntryText) + 3 bytes, "c" right after "ab".
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += first[i].size();
  char* block = static_cast<char*>(::operator new(count * sizeof(EntryText) + bytes, std::align_val_t{alignof(EntryText)}));
  EntryText* views = reinterpret_cast<EntryText*>(block);
  char* text = block + count * sizeof(EntryText);
  for (size_t i = 0; i < count; ++i) {
    const std::string_view k = first[i].view();
    // An empty keyword copies nothing, as its data may be null.
    if (!k.empty()) std::memcpy(text, k.data(), k.size());
    new (views + i) EntryText(EntryText::Shared({text, k.size()}));
    text += k.size();
  }
  return views;
}

EntryKeywords EntryKeywords::Shared(const EntryText* first, size_t count) noexcept {
  EntryKeywords shared;
  shared.View(first, count);
  return shared;
}

bool operator==(const EntryKeywords& a, const EntryKeywords& b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i].view()) return false;
  return true;
}

std::ostream& operator<<(std::ostream& out, const EntryKeywords& keywords) {
  out << '{';
  for (size_t i = 0; i < keywords.size(); ++i) out << (i ? ", \"" : "\"") << keywords[i] << '"';
  return out << '}';
}

}  // namespace keldora
