#include "gallery/ExportReader.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keldora {

namespace {

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<ExportLines> LoadExportLines(const std::string& ExportFile) {
  FileDescriptor file{::open(ExportFile.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  // Readers may share the file; a process holding it exclusively (writing) makes the load fail.
  if (::flock(file.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return std::nullopt;

  ExportLines result;
  struct stat st {};
  size_t expected = ::fstat(file.fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // Read straight into the text; a file that grows meanwhile is read on in chunks.
  size_t got = 0;
  result.text.resize(std::max<size_t>(expected, 1) + 1);
  for (;;) {
    if (got == result.text.size()) result.text.resize(result.text.size() * 2);
    ssize_t n = ::read(file.fd, result.text.data() + got, result.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or a read error: keep what was read
    got += static_cast<size_t>(n);
  }
  result.text.resize(got);
  result.lines = SplitLines(result.text);
  return result;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

namespace {

void SplitExportLineInto(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  bool inQuotes = false;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      inQuotes = !inQuotes;
    } else if (line[i] == ',' && !inQuotes) {
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < line.size()) fields.push_back(line.substr(start));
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
  std::vector<TEntry> entries;
  entries.reserve(lines.size());
  std::vector<std::string_view> fields;
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    SplitExportLineInto(line, fields);
    entries.push_back(EntryFromFields(fields));
  }
  return entries;
}

}  // namespace keldora
