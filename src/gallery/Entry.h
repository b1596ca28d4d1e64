// One gallery entry: a picture named by a line of the export file.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keldora {

// Text of an entry. An entry made by hand (from a literal or a string) holds a copy of its
// text; an entry read from an export views the text that its EntryList holds, so a million
// lines cost no allocation per field. Reads like a std::string_view.
class EntryText {
public:
  EntryText() noexcept = default;
  EntryText(std::string_view text);  // copies
  EntryText(const std::string& text) : EntryText(std::string_view(text)) {}
  EntryText(const char* text) : EntryText(std::string_view(text)) {}
  EntryText(const EntryText& other);
  EntryText(EntryText&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr, other.size_ = 0; }
  EntryText& operator=(EntryText other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~EntryText() {
    if (size_ & kOwned) delete[] data_;
  }

  // Views `text` without copying: it must outlive this text and every copy of it.
  static EntryText Shared(std::string_view text) noexcept;

  std::string_view view() const noexcept { return {data_, size()}; }
  operator std::string_view() const noexcept { return view(); }
  explicit operator std::string() const { return std::string(view()); }
  const char* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_ & ~kOwned; }
  bool empty() const noexcept { return size() == 0; }
  char operator[](size_t i) const noexcept { return data_[i]; }
  size_t find(char c, size_t from = 0) const noexcept { return view().find(c, from); }

  // One exact match for each kind of text, so that no comparison has two equal ways.
  friend bool operator==(const EntryText& a, const EntryText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const EntryText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const EntryText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const EntryText& a, const char* b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const EntryText& text);

private:
  static constexpr size_t kOwned = size_t{1} << (sizeof(size_t) * 8 - 1);
  const char* data_ = nullptr;
  size_t size_ = 0;  // the top bit: data_ is this text's own copy
};

// An entry's keywords: a copy of its own when made by hand, a view into the keywords that
// its EntryList holds when read from an export.
class EntryKeywords {
public:
  EntryKeywords() noexcept = default;
  EntryKeywords(std::initializer_list<EntryText> keywords) : EntryKeywords(keywords.begin(), keywords.size()) {}
  EntryKeywords(const std::vector<std::string>& keywords);
  // A copy of `count` texts from `first` on, in one block: the views first, then the bytes.
  EntryKeywords(const EntryText* first, size_t count);
  EntryKeywords(const EntryKeywords& other);
  EntryKeywords(EntryKeywords&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr, other.size_ = 0; }
  EntryKeywords& operator=(EntryKeywords other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~EntryKeywords() { Release(); }

  // Views `count` texts from `first` on, which must outlive these keywords and every copy.
  static EntryKeywords Shared(const EntryText* first, size_t count) noexcept;

  const EntryText* begin() const noexcept { return data_; }
  const EntryText* end() const noexcept { return data_ + size(); }
  size_t size() const noexcept { return size_ & ~kOwned; }
  bool empty() const noexcept { return size() == 0; }
  const EntryText& operator[](size_t i) const noexcept { return data_[i]; }

  friend bool operator==(const EntryKeywords& a, const EntryKeywords& b) noexcept;
  friend std::ostream& operator<<(std::ostream& out, const EntryKeywords& keywords);

private:
  void Release() noexcept;

  static constexpr size_t kOwned = size_t{1} << (sizeof(size_t) * 8 - 1);
  EntryText* data_ = nullptr;
  size_t size_ = 0;  // the top bit: data_ is this list's own block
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
