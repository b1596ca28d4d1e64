// Output file stems: two entries with the same Name must not overwrite each other's files.
#pragma once

#include <string>
#include <vector>

#include "gallery/Entry.h"

namespace keldora {

// The first entry with a Name keeps it; a later one gets Name + "_" + k, with the
// smallest k >= 2 that is neither any entry's Name nor a stem already given.
std::vector<std::string> AssignOutputStems(const std::vector<TEntry>& entries);

}  // namespace keldora
