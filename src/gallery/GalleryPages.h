// The gallery's pages as the build writes them: the index and one page a keyword.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gallery/BuildFrontEnd.h"
#include "gallery/Entry.h"
#include "gallery/KeywordIndex.h"
#include "gallery/OutputLedger.h"
#include "gallery/SourceGuard.h"

namespace keldora {

// A picture's files give way to a source by taking another stem; a page cannot, its name
// being what the links lead to. So a build that would write a page over one of the
// export's pictures ends before any work is done: this throws std::runtime_error.
void RefusePagesOverSources(const std::string& OutDir, const KeywordIndex& keywords, const SourceGuard& sources);

// Writes index.html and every keyword's page, each after its status line, and tells
// the ledger of each. `clips`: per entry, the extension of its video clip, or empty.
void WriteGalleryPages(BuildFrontEnd& ui, const std::string& OutDir, const std::vector<TEntry>& entries,
                       const std::vector<EntryText>& stems, const std::vector<std::string_view>& clips,
                       const KeywordIndex& keywords, bool utf8, OutputLedger& ledger);

}  // namespace keldora
