/*
 * Checks the page names and writes the pages. RefusePagesOverSources runs before any conversion
 * and throws if index.html or any keyword's page names an export picture. WriteGalleryPages runs
 * afterwards and writes index.html first, then one page per keyword in the order the keywords
 * first appear. The ledger is told of each page only after it has been written.
 */
#include "gallery/GalleryPages.h"

#include <stdexcept>

#include "pages/PageWriter.h"

namespace keldora {

void RefusePagesOverSources(const std::string& OutDir, const KeywordIndex& keywords, const SourceGuard& sources) {
  auto refuse = [&](const std::string& page) {
    if (sources.IsSource(page))
      throw std::runtime_error("Cannot create file \"" + OutDir + "/" + page + "\": it is a picture of the export");
  };
  refuse("index.html");
  // An empty file name belongs to the empty keyword, which gets no page.
  for (const std::string& page : keywords.pageFiles)
    if (!page.empty()) refuse(page);
}

void WriteGalleryPages(BuildFrontEnd& ui, const std::string& OutDir, const std::vector<TEntry>& entries,
                       const std::vector<EntryText>& stems, const std::vector<std::string_view>& clips,
                       const KeywordIndex& keywords, bool utf8, OutputLedger& ledger) {
  const PageSource pages{entries, stems, &keywords.renamedPages, utf8, &clips};
  ui.AppendStatus("Creating index.html");
  // One scratch string is passed to every WritePage call.
  std::string scratch;
  WritePage("Full Gallery", OutDir + "/index.html", pages, nullptr, scratch);
  ledger.PageWritten("index.html");

  for (size_t k = 0; k < keywords.AllKeywords.size(); ++k) {
    const std::string& keyword = keywords.AllKeywords[k];
    // The empty keyword's pageFiles slot is empty, so it has no page to write.
    if (keyword.empty()) continue;
    const std::string& fileName = keywords.pageFiles[k];
    ui.AppendStatus("Creating " + fileName);
    WritePage("Images for keyword: " + keyword, OutDir + "/" + fileName, pages, &keywords.entriesOf[k], scratch);
    ledger.PageWritten(fileName);
  }
}

}  // namespace keldora
