// The page writer on arbitrary entries (read from the input as an export). Entry text is
// escaped wherever it lands, so the page's own markup can be counted from the outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "gallery/ExportReader.h"
#include "gallery/ExportText.h"
#include "gallery/KeywordIndex.h"
#include "gallery/OutputStems.h"
#include "pages/PageWriter.h"

namespace {

size_t Occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void CheckPage(const std::string& page, size_t shown, size_t keywordLinks) {
  const std::string tail = "<B>" + std::to_string(shown) + " images</B></BODY></HTML>\r\n";
  if (page.size() < tail.size() || page.compare(page.size() - tail.size(), tail.size(), tail) != 0) std::abort();
  if (Occurrences(page, "<IMG ") != shown) std::abort();
  // Keyword links each open a line; a cell head opens with <TD>, whatever its name holds.
  if (Occurrences(page, "\r\n<A HREF=\"key_") != keywordLinks) std::abort();
  // Full rows only: every row holds four cells, fillers included.
  if (Occurrences(page, "<TD>") % 4 != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const EntryList list = ParseExportLines(ExportLinesFromText(std::string(text)));
  const std::vector<TEntry>& entries = list.entries();
  const std::vector<EntryText> stems = AssignOutputStems(entries);
  const KeywordIndex index = BuildKeywordIndex(entries);
  const PageSource source{entries, stems, &index.renamedPages, IsNonAsciiUtf8(text)};

  size_t allLinks = 0;
  for (const TEntry& e : entries) allLinks += e.Keywords.size();
  CheckPage(RenderPage("Gallery & <co>", source, nullptr), entries.size(), allLinks);

  // Every keyword page gets a name of its own, a plain file name inside the output folder.
  std::unordered_set<std::string> names;
  for (size_t k = 0; k < index.AllKeywords.size(); ++k) {
    const std::string& file = index.pageFiles[k];
    if (index.AllKeywords[k].empty() != file.empty()) std::abort();
    if (file.empty()) continue;
    if (file.find('/') != std::string::npos || file.find('\0') != std::string::npos) std::abort();
    if (!names.insert(file).second) std::abort();
  }

  std::string scratch;
  for (size_t k = 0; k < index.AllKeywords.size(); ++k) {
    size_t links = 0;
    for (uint32_t i : index.entriesOf[k]) links += entries[i].Keywords.size();
    RenderPageInto(scratch, index.AllKeywords[k], source, &index.entriesOf[k]);
    CheckPage(scratch, index.entriesOf[k].size(), links);
  }
  return 0;
}
