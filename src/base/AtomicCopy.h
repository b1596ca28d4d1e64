// A copy of a file, written as every output is (base/AtomicFile): into a temporary file
// beside the target, which replaces the target only once whole.
#pragma once

#include <string>
#include <string_view>

namespace keldora {

// Copies the regular file `source` to `target`, as a reflink where the file system shares
// blocks, else by the kernel (copy_file_range), else through a small buffer: never the
// whole file in memory. Returns why the source could not be read (empty when copied);
// then the target is untouched. Throws WriteError when the target cannot be written.
std::string CopyFileAtomically(std::string_view source, const std::string& target);

}  // namespace keldora
