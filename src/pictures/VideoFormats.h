// Video files, which a gallery shows by a picture of them and offers as a copy of the
// clip itself.
#pragma once

#include <string_view>

namespace keldora {

// The extension of a video file, lower-cased and after its dot (".mov" for "a/Trip.MOV"),
// a view of a constant; empty when the name is not a video's. The extensions are those of
// the format table's rows that keep their clip (PictureFormats.h), found as FileExtension
// finds one: after the last dot of the last part.
std::string_view VideoClipExtension(std::string_view fileName) noexcept;

inline bool IsVideoFileName(std::string_view fileName) noexcept { return !VideoClipExtension(fileName).empty(); }

}  // namespace keldora
