// One entry's picture into its 240 x 240 thumbnail and its full-size JPEG copy.
#pragma once

#include <string>

#include "gallery/Entry.h"
#include "pictures/Picture.h"

namespace keldora {

inline constexpr const char* kConvertFailedLine = "...failed to open the file";

// Writes OutDir + "/tmb_" + stem + ".jpg" (240 x 240, quality 65) and
// OutDir + "/" + stem + ".jpg" (full size, quality 90) from entry.FileName.
// Returns false when the picture could not be read or written; the caller then
// appends kConvertFailedLine to the status log. Only a failure to create the
// working thumbnail itself escapes as an exception.
bool ConvertPicture(const TEntry& entry, const std::string& OutDir, const std::string& stem,
                    const PictureLimits& limits = PictureLimits::Default());

// The same files through the whole-picture route (LoadPicture, DrawScaled,
// SaveJpeg) for every format: the reference the streaming JPEG route is held to.
bool ConvertPictureGeneric(const TEntry& entry, const std::string& OutDir, const std::string& stem,
                           const PictureLimits& limits = PictureLimits::Default());

// Every setting and rule that changes the bytes a conversion writes, as text. Change
// it (the rules' revision at least) with any change to what a conversion writes, or
// re-runs keep pictures made by the old rules.
std::string ConverterSettings();

}  // namespace keldora
