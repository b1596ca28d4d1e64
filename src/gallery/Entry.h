// One gallery entry: a picture named by a line of the export file.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldora {

// Items that are either this object's own block or a view of storage that outlives it
// and every copy: one pointer, and a size whose top bit says which. A copy of an own block
// is a new own block (Block::Copy), a view's copy views the same items, and an own block is
// given back through Block::Free. An empty one is always a view of nothing.
template <typename Item, typename Block>
class OwnedOrShared {
public:
  OwnedOrShared() noexcept = default;
  OwnedOrShared(const OwnedOrShared& other) : data_(other.data_), size_(other.size_) {
    if (size_ & kOwned) data_ = Block::Copy(other.data_, other.size());
  }
  OwnedOrShared(OwnedOrShared&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr, other.size_ = 0;
  }
  OwnedOrShared& operator=(OwnedOrShared other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~OwnedOrShared() {
    if (size_ & kOwned) Block::Free(data_, size());
  }

  const Item* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_ & ~kOwned; }
  bool empty() const noexcept { return size() == 0; }

protected:
  // Takes `data`, made by Block::Copy's rules, as this object's own.
  void Own(const Item* data, size_t count) noexcept {
    data_ = data;
    size_ = count ? count | kOwned : 0;
  }
  void View(const Item* data, size_t count) noexcept {
    data_ = data;
    size_ = count;
  }

private:
  static constexpr size_t kOwned = size_t{1} << (sizeof(size_t) * 8 - 1);
  const Item* data_ = nullptr;
  size_t size_ = 0;  // the top bit: data_ is this object's own block
};

struct TextBlock {
  static const char* Copy(const char* text, size_t size);
  static void Free(const char* text, size_t) noexcept { delete[] text; }
};

// Text of an entry. An entry made by hand (from a literal or a string) holds a copy of its
// text; an entry read from an export views the text that its EntryList holds, so a million
// lines cost no allocation per field. Reads like a std::string_view.
class EntryText : public OwnedOrShared<char, TextBlock> {
public:
  EntryText() noexcept = default;
  EntryText(std::string_view text);  // copies
  EntryText(const std::string& text) : EntryText(std::string_view(text)) {}
  EntryText(const char* text) : EntryText(std::string_view(text)) {}

  // Views `text` without copying: it must outlive this text and every copy of it.
  static EntryText Shared(std::string_view text) noexcept;

  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  explicit operator std::string() const { return std::string(view()); }
  char operator[](size_t i) const noexcept { return data()[i]; }
  size_t find(char c, size_t from = 0) const noexcept { return view().find(c, from); }

  // One exact match for each kind of text, so that no comparison has two equal ways.
  friend bool operator==(const EntryText& a, const EntryText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const EntryText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const EntryText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const EntryText& a, const char* b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const EntryText& text);
};

struct KeywordBlock {
  // The views first, then the bytes they view, in one allocation.
  static const EntryText* Copy(const EntryText* first, size_t count);
  // Views are trivially destroyed: the block is freed as bytes.
  static void Free(const EntryText* first, size_t) noexcept {
    ::operator delete(const_cast<void*>(static_cast<const void*>(first)), std::align_val_t{alignof(EntryText)});
  }
};

// An entry's keywords: a copy of its own when made by hand, a view into the keywords that
// its EntryList holds when read from an export.
class EntryKeywords : public OwnedOrShared<EntryText, KeywordBlock> {
public:
  EntryKeywords() noexcept = default;
  EntryKeywords(std::initializer_list<EntryText> keywords) : EntryKeywords(keywords.begin(), keywords.size()) {}
  EntryKeywords(const std::vector<std::string>& keywords);
  // A copy of `count` texts from `first` on.
  EntryKeywords(const EntryText* first, size_t count) { Own(KeywordBlock::Copy(first, count), count); }

  // Views `count` texts from `first` on, which must outlive these keywords and every copy.
  static EntryKeywords Shared(const EntryText* first, size_t count) noexcept;

  const EntryText* begin() const noexcept { return data(); }
  const EntryText* end() const noexcept { return data() + size(); }
  const EntryText& operator[](size_t i) const noexcept { return data()[i]; }

  friend bool operator==(const EntryKeywords& a, const EntryKeywords& b) noexcept;
  friend std::ostream& operator<<(std::ostream& out, const EntryKeywords& keywords);
};

struct TEntry {
  EntryText FileName;      // the picture's path as written, quotes removed
  EntryText Name;          // last path component without its extension
  EntryText Caption;       // may be empty
  EntryKeywords Keywords;  // A to Z lowered; may be empty
};

// The entries read from one export, in file order, with the text they view. Copies and
// moves keep every entry valid; an entry copied out of the list is valid while a list
// holding the same load exists.
class EntryList {
public:
  EntryList() = default;
  EntryList(std::vector<TEntry> entries, std::shared_ptr<const void> storage)
      : entries_(std::move(entries)), storage_(std::move(storage)) {}

  const std::vector<TEntry>& entries() const noexcept { return entries_; }
  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const TEntry& operator[](size_t i) const noexcept { return entries_[i]; }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

  // The build takes a picture path as it found the file (a copy of the text).
  void SetFileName(size_t i, std::string_view path) { entries_[i].FileName = EntryText(path); }

private:
  std::vector<TEntry> entries_;
  std::shared_ptr<const void> storage_;  // the export's text and keyword views
};

}  // namespace keldora
