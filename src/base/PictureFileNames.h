// The names of a picture's two files in the output folder, for every layer that writes,
// tells apart or links them: the thumbnail "tmb_" + stem + ".jpg" and the full-size copy
// stem + ".jpg".
#pragma once

#include <string_view>

namespace keldora {

inline constexpr std::string_view kThumbnailPrefix = "tmb_";
inline constexpr std::string_view kPictureExtension = ".jpg";

}  // namespace keldora
