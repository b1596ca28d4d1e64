// Output file stems: no entry's files may overwrite another's, nor any source.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/Entry.h"
#include "gallery/OutputFile.h"

namespace keldora {

// Each entry gets its Name unless an earlier entry has the Name already, or one of its
// two files (tmb_ + stem + .jpg, stem + .jpg) is a file of a stem already given, or one
// of them or a video's clip (stem + its extension) is a source (`isSource`, asked of
// the file in the output folder). Then it gets
// Name + "_" + k, with the smallest k >= 2 not yet tried for that Name that is no entry's
// Name and passes the same tests. A stem that is its entry's Name views that Name (a
// name of megabytes is not copied for it), so the stems are valid while the entries are.
std::vector<EntryText> AssignOutputStems(const std::vector<TEntry>& entries,
                                         const std::function<bool(const OutputFile&)>& isSource = {});

}  // namespace keldora
