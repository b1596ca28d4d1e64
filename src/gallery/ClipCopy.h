// A video's clip, copied beside the picture made of it.
#pragma once

#include <string>
#include <string_view>

#include "gallery/Entry.h"
#include "pictures/ConvertPicture.h"

namespace keldora {

// For an entry whose source is a video and whose picture `result` says was written:
// copies the source to OutDir + "/" + stem + its extension in lower case. A clip that
// cannot be read, or whose name the folder refuses, fails the entry with the reason; a
// fault of the folder itself escapes as WriteError, as for any output.
void CopyClipOf(const TEntry& entry, const std::string& OutDir, std::string_view stem, ConvertResult& result);

}  // namespace keldora
