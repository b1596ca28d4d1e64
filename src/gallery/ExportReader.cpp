#include "gallery/ExportReader.h"

#include "base/FileDescriptor.h"
#include "gallery/ByteScan.h"
#include "gallery/ExportText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keldora {

namespace {

// Drops a UTF-8 byte-order mark; turns UTF-16 (with its mark) into UTF-8. False when
// the UTF-16 is broken.
bool DecodeExportText(ExportLines& result) {
  const ExportEncoding encoding = DetectExportEncoding(result.text);
  if (encoding == ExportEncoding::kBytes) return true;
  if (encoding == ExportEncoding::kUtf8Bom) {
    result.text.remove_prefix(3);
    return true;
  }
  std::optional<std::string> utf8 = Utf16ToUtf8(result.text.substr(2), encoding == ExportEncoding::kUtf16BE);
  if (!utf8) return false;
  result.decoded = std::make_unique<const std::string>(std::move(*utf8));
  result.bytes = ByteBlock();
  result.text = *result.decoded;
  return true;
}

}  // namespace

ByteBlock::ByteBlock(size_t capacity) : capacity_(capacity) {
  void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
}

ByteBlock::~ByteBlock() {
  if (data_) ::munmap(data_, capacity_);
}

ByteBlock::ByteBlock(ByteBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

ByteBlock& ByteBlock::operator=(ByteBlock&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

uint64_t DefaultExportLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return uint64_t{1} << 31;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
}

std::optional<ExportLines> LoadExportLines(const std::string& ExportFile, uint64_t maxBytes) {
  FileDescriptor file{::open(ExportFile.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  // Readers may share the file; a process holding it exclusively (writing) makes the load fail.
  if (::flock(file.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return std::nullopt;

  ExportLines result;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::nullopt;
  // /dev/zero or /dev/urandom would never end; a terminal is read up to its end of input.
  const bool device = (S_ISCHR(st.st_mode) && !::isatty(file.fd)) || S_ISBLK(st.st_mode);
  if (device || S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode)) return std::nullopt;
  size_t expected = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (expected > maxBytes) return std::nullopt;
  // One byte past the limit shows the file is larger.
  const size_t most = static_cast<size_t>(std::min<uint64_t>(maxBytes, SIZE_MAX - 1)) + 1;
  // Read straight into the block; a file that grows meanwhile is read on into a larger one.
  size_t got = 0;
  try {
    result.bytes = ByteBlock(expected + 1);
    for (;;) {
      if (got == result.bytes.capacity()) {
        if (got >= most) return std::nullopt;
        ByteBlock larger(std::min(result.bytes.capacity() * 2, most));
        std::memcpy(larger.data(), result.bytes.data(), got);
        result.bytes = std::move(larger);
      }
      ssize_t n = ::read(file.fd, result.bytes.data() + got, result.bytes.capacity() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;  // a read error: a cut-short export is no export
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  result.text = std::string_view(result.bytes.data(), got);
  if (!DecodeExportText(result)) return std::nullopt;
  result.utf8 = IsNonAsciiUtf8(result.text);
  result.lines = SplitLines(result.text);
  return result;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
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

TEntry EntryFromFields(const std::vector<std::string_view>& fields) {
  TEntry entry;
  // A line may hold a single field or none: the missing ones are empty.
  if (!fields.empty()) entry.FileName = std::string(Unquote(fields[0]));
  entry.Name = NameFromFileName(entry.FileName);
  if (fields.size() > 1) entry.Caption = std::string(Unquote(fields[1]));
  if (fields.size() > 2) {
    entry.Keywords.reserve(fields.size() - 2);
    for (size_t i = 2; i < fields.size(); ++i) entry.Keywords.push_back(LowerAsciiLetters(Unquote(fields[i])));
  }
  return entry;
}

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

std::string NameFromFileName(std::string_view fileName) {
  size_t sep = fileName.find_last_of("\\/:");
  std::string_view last = sep == std::string_view::npos ? fileName : fileName.substr(sep + 1);
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(0, dot);
  return std::string(last);
}

std::string LowerAsciiLetters(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lowered;
}

TEntry ParseExportLine(std::string_view line) { return EntryFromFields(SplitExportLine(line)); }

std::vector<TEntry> ParseExportLines(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> kept;
  kept.reserve(lines.size());
  for (std::string_view line : lines)
    if (!line.empty()) kept.push_back(line);

  std::vector<TEntry> entries(kept.size());
  auto parseRange = [&](size_t from, size_t to) {
    std::vector<std::string_view> fields;
    for (size_t i = from; i < to; ++i) {
      SplitExportLineInto(kept[i], fields);
      entries[i] = EntryFromFields(fields);
    }
  };
  // A large export is mostly allocation and page faults: share it among the cores.
  constexpr size_t kLinesPerThread = 50000;
  const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                          std::max<size_t>(1, kept.size() / kLinesPerThread));
  if (threads <= 1) {
    parseRange(0, kept.size());
    return entries;
  }
  std::vector<std::thread> workers;
  const size_t chunk = (kept.size() + threads - 1) / threads;
  for (size_t t = 1; t < threads; ++t)
    workers.emplace_back(parseRange, std::min(kept.size(), t * chunk), std::min(kept.size(), (t + 1) * chunk));
  parseRange(0, std::min(kept.size(), chunk));
  for (auto& w : workers) w.join();
  return entries;
}

}  // namespace keldora
