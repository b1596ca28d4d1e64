// Reading the catalogue's text export into gallery entries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/Entry.h"

namespace keldora {

// A block of bytes mapped in one go: a large export is read without a page fault per page.
class ByteBlock {
public:
  ByteBlock() = default;
  explicit ByteBlock(size_t capacity);  // throws std::bad_alloc
  ~ByteBlock();
  ByteBlock(ByteBlock&& other) noexcept;
  ByteBlock& operator=(ByteBlock&& other) noexcept;
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;

  char* data() { return data_; }
  size_t capacity() const { return capacity_; }

private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

// The export file's text and its lines (views into that text), each without its line end.
struct ExportLines {
  ByteBlock bytes;
  // The text converted to UTF-8 when the file is UTF-16; on the heap, so that the views
  // stay valid when the result is moved (a short string would move its bytes).
  std::unique_ptr<const std::string> decoded;
  std::string_view text;  // into `bytes` (past a UTF-8 byte-order mark) or `decoded`
  std::vector<std::string_view> lines;
  bool utf8 = false;  // the text holds bytes beyond ASCII and is valid UTF-8
};

// Half of physical memory: the most an export may hold.
uint64_t DefaultExportLimit();

// Reads the whole file; nothing when it cannot be opened, when it is a device, a socket
// or a folder, when a read fails, when it holds more than `maxBytes`, or when UTF-16
// text (FF FE or FE FF first) is broken. Regular files, pipes and FIFOs are read. A UTF-8
// byte-order mark is dropped; UTF-16 becomes UTF-8; any other text is taken byte for byte.
std::optional<ExportLines> LoadExportLines(const std::string& ExportFile, uint64_t maxBytes = DefaultExportLimit());

// Line ends are CR, LF or CR LF; an end at the very end of the text starts no further line.
std::vector<std::string_view> SplitLines(std::string_view text);

// Fields at every comma outside double quotes; quotes stay in the field text.
std::vector<std::string_view> SplitExportLine(std::string_view line);

// A field that starts with a double quote loses its first and its last character.
std::string_view Unquote(std::string_view field);

// The last path component (after \ / or :) without its last extension.
std::string NameFromFileName(std::string_view fileName);

// Lowers A to Z only; every other byte stays.
std::string LowerAsciiLetters(std::string_view text);

TEntry ParseExportLine(std::string_view line);

// One entry per non-empty line, in file order.
std::vector<TEntry> ParseExportLines(const std::vector<std::string_view>& lines);

}  // namespace keldora
