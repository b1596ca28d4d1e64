// The export parser over arbitrary bytes, held against a plain byte-by-byte reading
// of the same rules: the vector scans must find exactly the lines and fields it finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/ExportReader.h"
#include "gallery/ExportText.h"

namespace {

using Views = std::vector<std::string_view>;

Views PlainLines(std::string_view text) {
  Views lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

Views PlainFields(std::string_view line) {
  Views fields;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ',' && !quoted) {
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < line.size()) fields.push_back(line.substr(start));
  return fields;
}

std::string PlainUnquote(std::string_view field) {
  if (field.empty() || field[0] != '"') return std::string(field);
  return field.size() <= 2 ? std::string() : std::string(field.substr(1, field.size() - 2));
}

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Views lines = SplitLines(text);
  Require(lines == PlainLines(text));

  std::vector<std::string_view> nonEmpty;
  for (std::string_view line : lines) {
    const Views fields = SplitExportLine(line);
    Require(fields == PlainFields(line));
    if (line.empty()) continue;
    nonEmpty.push_back(line);

    const TEntry e = ParseExportLine(line);
    Require(e.FileName == PlainUnquote(fields[0]));
    Require(e.Name.view().find_first_of("\\/:") == std::string::npos);
    Require(e.Caption == (fields.size() > 1 ? PlainUnquote(fields[1]) : std::string()));
    Require(e.Keywords.size() == (fields.size() > 2 ? fields.size() - 2 : 0));
    for (size_t k = 0; k < e.Keywords.size(); ++k) {
      const std::string raw = PlainUnquote(fields[k + 2]);
      Require(e.Keywords[k].size() == raw.size());
      for (size_t b = 0; b < raw.size(); ++b) {
        const char c = raw[b];
        Require(e.Keywords[k][b] == ((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c));
      }
    }
  }
  // The same bytes as UTF-16: what the converter makes of them is always valid UTF-8,
  // beyond ASCII exactly when some unit is.
  for (bool bigEndian : {false, true}) {
    const std::optional<std::string> utf8 = Utf16ToUtf8(text, bigEndian);
    if (!utf8) continue;
    bool ascii = true;
    for (size_t i = 0; i + 1 < size; i += 2) {
      const unsigned unit = bigEndian ? data[i] << 8 | data[i + 1] : data[i + 1] << 8 | data[i];
      ascii = ascii && unit < 0x80;
    }
    Require(IsNonAsciiUtf8(*utf8) == !ascii);
  }
  // The list's own copy of the text, its keywords lowered in place, gives the same entries.
  const EntryList entries = ParseExportLines(ExportLinesFromText(std::string(text)));
  Require(entries.size() == nonEmpty.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const TEntry one = ParseExportLine(nonEmpty[i]);
    Require(entries[i].FileName == one.FileName && entries[i].Name == one.Name &&
            entries[i].Caption == one.Caption && entries[i].Keywords == one.Keywords);
  }
  return 0;
}
