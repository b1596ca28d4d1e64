// Output file stems: no entry's files may overwrite another's, nor any source.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gallery/Entry.h"

namespace keldora {

// Each entry gets its Name unless an earlier entry has the Name already, or one of its
// two files (tmb_ + stem + .jpg, stem + .jpg) is a file of a stem already given or is a
// source (`isSource`, asked with the file's name in the output folder). Then it gets
// Name + "_" + k, with the smallest k >= 2 not yet tried for that Name that is no entry's
// Name and passes the same tests.
std::vector<std::string> AssignOutputStems(const std::vector<TEntry>& entries,
                                           const std::function<bool(const std::string&)>& isSource = {});

}  // namespace keldora
