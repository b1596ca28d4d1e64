// mkdir -p: the output folder and the record's cache folders.
#pragma once

#include <string>

#include <sys/types.h>

namespace keldora {

// Creates each missing folder of `path`, top level first, with `mode` (less the umask).
// True when `path` is a folder at the end, whether made now or there before.
bool MakeFolders(const std::string& path, mode_t mode);

}  // namespace keldora
