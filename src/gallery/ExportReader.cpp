#include "gallery/ExportReader.h"

#include "base/FileDescriptor.h"
#include "gallery/BinaryExport.h"
#include "gallery/ByteScan.h"
#include "gallery/ExportText.h"
#include "base/HugePages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keldora {

namespace {

// A block of bytes mapped in one go: a large export is read without a page fault per page.
class ByteBlock {
public:
  ByteBlock() = default;
  explicit ByteBlock(size_t capacity) : capacity_(capacity) {  // throws std::bad_alloc
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    AdviseHugePages(data_, capacity);
    ::madvise(data_, capacity, MADV_POPULATE_WRITE);  // all pages at once; where unknown, page by page
  }
  ~ByteBlock() {
    if (data_) ::munmap(data_, capacity_);
  }
  ByteBlock(ByteBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBlock& operator=(ByteBlock&& other) noexcept {
    if (this != &other) {
      if (data_) ::munmap(data_, capacity_);
      data_ = std::exchange(other.data_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }

  char* data() { return data_; }
  size_t capacity() const { return capacity_; }

  // Hands the mapping to an owner that may be shared; this block is empty afterwards.
  std::shared_ptr<char> Share() && {
    const size_t capacity = std::exchange(capacity_, 0);
    return std::shared_ptr<char>(std::exchange(data_, nullptr), [capacity](char* p) { ::munmap(p, capacity); });
  }

private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

// Drops a UTF-8 byte-order mark; turns UTF-16 (with its mark, or told without one) into
// UTF-8. False when the UTF-16 is broken.
bool DecodeExportText(ExportLines& result, ByteBlock& bytes) {
  const auto [encoding, mark] = DetectExportEncoding(result.text);
  result.text.remove_prefix(mark);
  if (encoding == ExportEncoding::kBytes || encoding == ExportEncoding::kUtf8Bom) {
    result.storage = std::move(bytes).Share();
    return true;
  }
  std::optional<std::string> utf8 = Utf16ToUtf8(result.text, encoding == ExportEncoding::kUtf16BE);
  if (!utf8) return false;
  // On the heap: the views stay valid when the result is moved (a short string would move its bytes).
  auto decoded = std::make_shared<std::string>(std::move(*utf8));
  result.storage = std::shared_ptr<char>(decoded, decoded->data());
  result.text = *decoded;
  bytes = ByteBlock();
  return true;
}

// Why the file whose first bytes are `head` is no export, after its quoted name; empty
// when it may be one.
std::string BinaryRefusal(const std::string& ExportFile, std::string_view head) {
  const ExportEncoding encoding = DetectExportEncoding(head).encoding;
  const std::string why =
      NotTextReason(head, encoding == ExportEncoding::kUtf16LE || encoding == ExportEncoding::kUtf16BE);
  if (why.empty()) return why;
  const size_t slash = ExportFile.rfind('/');
  return "\"" + (slash == std::string::npos ? ExportFile : ExportFile.substr(slash + 1)) + "\" " + why;
}

// Whether the pipe has data, or its writer has gone, within `ms`.
bool WaitForData(int fd, int ms) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

uint64_t DefaultExportLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return uint64_t{1} << 31;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
}

std::optional<ExportLines> LoadExportLines(const std::string& ExportFile, uint64_t maxBytes, int pipeWaitMs) {
  std::string refusal;
  return LoadExportLines(ExportFile, refusal, maxBytes, pipeWaitMs);
}

std::optional<ExportLines> LoadExportLines(const std::string& ExportFile, std::string& refusal, uint64_t maxBytes,
                                           int pipeWaitMs) {
  refusal.clear();
  // Without waiting: an ordinary open of a named pipe waits for a writer, perhaps for ever.
  FileDescriptor file{::open(ExportFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return std::nullopt;
  // Readers may share the file; a process holding it exclusively (writing) makes the load fail.
  if (::flock(file.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return std::nullopt;

  ExportLines result;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::nullopt;
  // /dev/zero or /dev/urandom would never end; a terminal is read up to its end of input.
  const bool device = (S_ISCHR(st.st_mode) && !::isatty(file.fd)) || S_ISBLK(st.st_mode);
  if (device || S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode)) return std::nullopt;
  const bool pipe = S_ISFIFO(st.st_mode);
  // A pipe is waited on below, with a bound; everything else is read as usual.
  if (!pipe && ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0) return std::nullopt;
  size_t expected = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (expected > maxBytes) {
    // A video too large to read may still say what it is.
    char head[kBinaryExportLook];
    const ssize_t n = ::pread(file.fd, head, sizeof head, 0);
    if (n > 0) refusal = BinaryRefusal(ExportFile, std::string_view(head, static_cast<size_t>(n)));
    return std::nullopt;
  }
  // One byte past the limit shows the file is larger.
  const size_t most = static_cast<size_t>(std::min<uint64_t>(maxBytes, SIZE_MAX - 1)) + 1;
  // Read straight into the block; a file that grows meanwhile is read on into a larger one.
  size_t got = 0;
  // The first bytes tell a picture or other binary file, which is refused before the
  // rest of it is read.
  bool looked = false;
  auto refused = [&](const char* data) {
    looked = true;
    refusal = BinaryRefusal(ExportFile, std::string_view(data, std::min(got, kBinaryExportLook)));
    return !refusal.empty();
  };
  try {
    ByteBlock bytes(expected + 1);
    for (;;) {
      if (got == bytes.capacity()) {
        if (got >= most) return std::nullopt;
        ByteBlock larger(std::min(bytes.capacity() * 2, most));
        std::memcpy(larger.data(), bytes.data(), got);
        bytes = std::move(larger);
      }
      // Until a writer has come and written, or come and gone, the pipe is not ready.
      if (pipe && !WaitForData(file.fd, pipeWaitMs)) return std::nullopt;
      ssize_t n = ::read(file.fd, bytes.data() + got, bytes.capacity() - got);
      if (n < 0 && (errno == EINTR || (pipe && errno == EAGAIN))) continue;
      if (n < 0) return std::nullopt;  // a read error: a cut-short export is no export
      if (n == 0) break;
      got += static_cast<size_t>(n);
      if (!looked && got >= kBinaryExportLook && refused(bytes.data())) return std::nullopt;
    }
    if (!looked && refused(bytes.data())) return std::nullopt;
    result.text = std::string_view(bytes.data(), got);
    if (!DecodeExportText(result, bytes)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  result.utf8 = IsNonAsciiUtf8(result.text);
  result.lines = SplitLines(result.text);
  return result;
}

ExportLines ExportLinesFromText(std::string text) {
  ExportLines result;
  auto owned = std::make_shared<std::string>(std::move(text));
  result.storage = std::shared_ptr<char>(owned, owned->data());
  result.text = *owned;
  result.utf8 = IsNonAsciiUtf8(result.text);
  result.lines = SplitLines(result.text);
  return result;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // Room for a line per line end (CR LF counts twice) and one more, given before any is
  // touched: the list grows without a copy, on large pages.
  size_t ends = 0;
  for (const char* p = begin; (p = FindEither(p, end, '\r', '\n')) < end; ++p) ++ends;
  lines.reserve(ends + 1);
  AdviseHugePages(lines.data(), lines.capacity() * sizeof(std::string_view));
  const char* start = begin;
  while (start < end) {
    const char* eol = FindEither(start, end, '\r', '\n');
    lines.emplace_back(start, static_cast<size_t>(eol - start));
    if (eol == end) break;
    if (*eol == '\r' && eol + 1 < end && eol[1] == '\n') ++eol;
    start = eol + 1;
  }
  return lines;
}

namespace {

void SplitExportLineInto(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  const char* const end = line.data() + line.size();
  const char* start = line.data();
  const char* p = start;
  bool inQuotes = false;
  for (;;) {
    p = inQuotes ? static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p))) : FindEither(p, end, '"', ',');
    if (!p || p == end) break;
    if (*p == '"') {
      inQuotes = !inQuotes;
    } else {
      fields.emplace_back(start, static_cast<size_t>(p - start));
      start = p + 1;
    }
    ++p;
  }
  if (start < end) fields.emplace_back(start, static_cast<size_t>(end - start));
}

// The name as a part of `fileName`: after the last \, / or :, up to its last full stop.
std::string_view NameOf(std::string_view fileName) {
  std::string_view last = fileName;
  // Each separator is looked for only after the last one found (a name of megabytes is
  // scanned whole, so not by find_last_of).
  for (char separator : {'/', '\\', ':'})
    if (const size_t sep = FindLast(last, separator); sep != std::string_view::npos) last.remove_prefix(sep + 1);
  const size_t dot = FindLast(last, '.');
  return dot == std::string_view::npos ? last : last.substr(0, dot);
}

void LowerInPlace(char* text, size_t size) {
  for (char* c = text; c < text + size; ++c)
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c + 32);
}

size_t CountCommas(const char* p, const char* end) {
  size_t commas = 0;
  while ((p = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p))))) {
    ++commas;
    ++p;
  }
  return commas;
}

// The entries of the non-empty lines among `lines`, into `out` on: every text a view into
// the lines, the keywords lowered where they stand and their views appended to `keywords`.
void ParseInPlace(std::span<const std::string_view> lines, TEntry* out, std::vector<EntryText>& keywords) {
  if (lines.empty()) return;
  // A line has fewer keywords than commas: with that room reserved, the views taken of
  // `keywords` stay valid (and the pages never touched cost no memory).
  keywords.reserve(CountCommas(lines.front().data(), lines.back().data() + lines.back().size()));
  AdviseHugePages(keywords.data(), keywords.capacity() * sizeof(EntryText));
  std::vector<std::string_view> fields;
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    SplitExportLineInto(line, fields);
    TEntry& entry = *out++;
    const std::string_view fileName = Unquote(fields[0]);  // a line that is not empty has a field
    entry.FileName = EntryText::Shared(fileName);
    entry.Name = EntryText::Shared(NameOf(fileName));
    if (fields.size() > 1) entry.Caption = EntryText::Shared(Unquote(fields[1]));
    if (fields.size() <= 2) continue;
    const size_t first = keywords.size();
    for (size_t i = 2; i < fields.size(); ++i) {
      const std::string_view k = Unquote(fields[i]);
      // The text is the list's own, mutable copy of the file; no other field holds these bytes.
      LowerInPlace(const_cast<char*>(k.data()), k.size());
      keywords.push_back(EntryText::Shared(k));
    }
    entry.Keywords = EntryKeywords::Shared(keywords.data() + first, fields.size() - 2);
  }
}

// What an EntryList keeps alive for the entries that view it.
struct ParsedExport {
  std::shared_ptr<char> text;
  std::vector<std::vector<EntryText>> keywords;
};

}  // namespace

std::vector<std::string_view> SplitExportLine(std::string_view line) {
  std::vector<std::string_view> fields;
  SplitExportLineInto(line, fields);
  return fields;
}

std::string_view Unquote(std::string_view field) {
  if (field.empty() || field.front() != '"') return field;
  if (field.size() <= 2) return {};
  return field.substr(1, field.size() - 2);
}

std::string NameFromFileName(std::string_view fileName) { return std::string(NameOf(fileName)); }

std::string LowerAsciiLetters(std::string_view text) {
  std::string lowered(text);
  LowerInPlace(lowered.data(), lowered.size());
  return lowered;
}

TEntry ParseExportLine(std::string_view line) {
  std::vector<std::string_view> fields;
  SplitExportLineInto(line, fields);
  TEntry entry;
  // A line may hold a single field or none: the missing ones are empty.
  const std::string_view fileName = fields.empty() ? std::string_view() : Unquote(fields[0]);
  entry.FileName = EntryText(fileName);
  entry.Name = EntryText(NameOf(fileName));
  if (fields.size() > 1) entry.Caption = EntryText(Unquote(fields[1]));
  if (fields.size() > 2) {
    size_t bytes = 0;
    for (size_t i = 2; i < fields.size(); ++i) bytes += Unquote(fields[i]).size();
    std::string lowered;
    lowered.reserve(bytes);  // the views below stay valid
    std::vector<EntryText> keywords;
    keywords.reserve(fields.size() - 2);
    for (size_t i = 2; i < fields.size(); ++i) {
      const std::string_view k = Unquote(fields[i]);
      const size_t at = lowered.size();
      lowered += k;
      LowerInPlace(lowered.data() + at, k.size());
      keywords.push_back(EntryText::Shared(std::string_view(lowered).substr(at)));
    }
    entry.Keywords = EntryKeywords(keywords.data(), keywords.size());  // copies
  }
  return entry;
}

EntryList ParseExportLines(ExportLines lines) {
  const std::span<const std::string_view> all(lines.lines);
  // A large export: share it among the cores, each part parsed where it lies.
  constexpr size_t kLinesPerThread = 50000;
  const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                          std::max<size_t>(1, all.size() / kLinesPerThread));
  const size_t chunk = (all.size() + threads - 1) / std::max<size_t>(threads, 1);
  // Where each part's entries start: empty lines give none.
  std::vector<size_t> firstEntry(threads + 1, 0);
  for (size_t t = 0; t < threads; ++t) {
    const size_t from = std::min(all.size(), t * chunk), to = std::min(all.size(), from + chunk);
    firstEntry[t + 1] = firstEntry[t] + static_cast<size_t>(std::count_if(all.begin() + from, all.begin() + to,
                                                                          [](std::string_view l) { return !l.empty(); }));
  }

  auto parsed = std::make_shared<ParsedExport>();
  parsed->keywords.resize(threads);
  std::vector<TEntry> entries;
  entries.reserve(firstEntry[threads]);
  AdviseHugePages(entries.data(), entries.capacity() * sizeof(TEntry));
  entries.resize(firstEntry[threads]);
  auto parsePart = [&](size_t t) {
    const size_t from = std::min(all.size(), t * chunk), to = std::min(all.size(), from + chunk);
    ParseInPlace(all.subspan(from, to - from), entries.data() + firstEntry[t], parsed->keywords[t]);
  };
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t) workers.emplace_back(parsePart, t);
  parsePart(0);
  for (auto& w : workers) w.join();
  parsed->text = std::move(lines.storage);
  return EntryList(std::move(entries), std::move(parsed));
}

}  // namespace keldora
