// Whole-file writes that never leave a partial file: the bytes go to a temporary
// file beside the target, which is renamed over the target once complete, unless the
// target already holds exactly those bytes: then it is left as it is, time and all.
#pragma once

#include <string>
#include <string_view>

namespace keldora {

// Throws WriteError (with the OS reason) when the file cannot be written; the target
// is then untouched and no temporary file remains.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace keldora
