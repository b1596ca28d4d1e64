#include "gallery/Entry.h"

#include <cstring>
#include <new>
#include <ostream>

namespace keldora {

EntryText::EntryText(std::string_view text) {
  if (text.empty()) return;
  char* copy = new char[text.size()];
  std::memcpy(copy, text.data(), text.size());
  data_ = copy;
  size_ = text.size() | kOwned;
}

EntryText::EntryText(const EntryText& other) {
  if (other.size_ & kOwned) {
    *this = EntryText(other.view());
  } else {
    data_ = other.data_;
    size_ = other.size_;
  }
}

EntryText EntryText::Shared(std::string_view text) noexcept {
  EntryText shared;
  shared.data_ = text.data();
  shared.size_ = text.size();
  return shared;
}

std::ostream& operator<<(std::ostream& out, const EntryText& text) { return out << text.view(); }

EntryKeywords::EntryKeywords(const std::vector<std::string>& keywords) {
  std::vector<EntryText> views;
  views.reserve(keywords.size());
  for (const std::string& k : keywords) views.push_back(EntryText::Shared(k));
  *this = EntryKeywords(views.data(), views.size());
}

EntryKeywords::EntryKeywords(const EntryText* first, size_t count) {
  if (count == 0) return;
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += first[i].size();
  // Views are trivially destroyed: the block is freed as bytes.
  char* block = static_cast<char*>(::operator new(count * sizeof(EntryText) + bytes, std::align_val_t{alignof(EntryText)}));
  EntryText* views = reinterpret_cast<EntryText*>(block);
  char* text = block + count * sizeof(EntryText);
  for (size_t i = 0; i < count; ++i) {
    const std::string_view k = first[i].view();
    if (!k.empty()) std::memcpy(text, k.data(), k.size());
    new (views + i) EntryText(EntryText::Shared({text, k.size()}));
    text += k.size();
  }
  data_ = views;
  size_ = count | kOwned;
}

EntryKeywords::EntryKeywords(const EntryKeywords& other) {
  if (other.size_ & kOwned) {
    *this = EntryKeywords(other.begin(), other.size());
  } else {
    data_ = other.data_;
    size_ = other.size_;
  }
}

EntryKeywords EntryKeywords::Shared(const EntryText* first, size_t count) noexcept {
  EntryKeywords shared;
  shared.data_ = const_cast<EntryText*>(first);
  shared.size_ = count;
  return shared;
}

void EntryKeywords::Release() noexcept {
  if (!(size_ & kOwned)) return;
  ::operator delete(static_cast<void*>(data_), std::align_val_t{alignof(EntryText)});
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
