// The gallery's HTML pages: a table of thumbnails, four to a row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gallery/Entry.h"

namespace keldora {

// What a page shows: the entries, and each entry's output file stem (the name its
// thumbnail and full-size copy were written under; usually its Name).
struct PageSource {
  const std::vector<TEntry>& entries;
  const std::vector<EntryText>& stems;
  // Keywords whose page is not "key_" + keyword + ".html" (see KeywordPageFiles), with
  // their page's file name; null when there are none.
  const std::unordered_map<std::string, std::string>* renamedKeywordPages = nullptr;
  // The export was UTF-8 beyond ASCII: the pages say so, or browsers guess another set.
  bool declareUtf8 = false;
  // Per entry, the extension (".mov") of the video clip written as stem + it, to which its
  // thumbnail then links in place of the full-size copy; empty for the others. Null: none.
  const std::vector<std::string_view>* clips = nullptr;
};

// The page's bytes. `shown` lists the entries to show, by index, in order;
// null shows every entry.
std::string RenderPage(const std::string& title, const PageSource& source, const std::vector<uint32_t>* shown);

// The same into `page`, which is emptied first; its memory is reused.
void RenderPageInto(std::string& page, const std::string& title, const PageSource& source,
                    const std::vector<uint32_t>* shown);

// Renders the page to PageFile, replacing it in one step (or leaving it when it holds
// those bytes already), a piece at a time through `scratch`, which is kept between pages so
// that thousands of pages reuse one buffer. Throws std::runtime_error when the file cannot
// be written.
void WritePage(const std::string& Title, const std::string& PageFile, const PageSource& source,
               const std::vector<uint32_t>* shown, std::string& scratch);

// Escaping used on the pages (exposed for tests).
std::string EscapeText(std::string_view text);       // & < > "
std::string EscapeLink(std::string_view target);     // % # ? and non-printable bytes as %XX, then & < > "
std::string EscapeCaption(std::string_view caption); // & as &amp; then < as &lt

}  // namespace keldora
