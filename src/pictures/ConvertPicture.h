// One entry's picture into its 240 x 240 thumbnail and its full-size JPEG copy.
#pragma once

#include <string>
#include <string_view>

#include "pictures/Picture.h"

namespace keldora {

inline constexpr const char* kConvertFailedLine = "...failed to open the file";

// The JPEG qualities of the two files.
inline constexpr int kThumbnailQuality = 65;
inline constexpr int kFullSizeQuality = 90;

// How one picture's conversion ended. A failure of the output folder itself (no
// space, read-only, removed, ...) is not a result: it escapes as WriteError with
// FolderFault(), since no later picture would fare better.
struct ConvertResult {
  bool written = false;
  // Why the picture failed (not found, not a regular file, a format not read, the
  // reader's or the encoder's message); when written, the damage the file had that
  // the outputs show ("premature end of JPEG data; the rest is grey"), or empty.
  std::string reason;
  // When written: the DecoderIdentity of the reader that decoded the picture.
  std::string decoder;

  explicit operator bool() const { return written; }
};

// Writes OutDir + "/tmb_" + stem + ".jpg" (240 x 240, quality 65) and
// OutDir + "/" + stem + ".jpg" (full size, quality 90) from the picture at `path`.
// When the picture could not be read or written the caller appends
// kConvertFailedLine to the status log. Besides a folder's write failure, only a
// failure to create the working thumbnail itself escapes as an exception.
ConvertResult ConvertPicture(std::string_view path, const std::string& OutDir, std::string_view stem,
                             const ConversionContext& limits = ConversionContext::Default());

// Every setting and rule that changes the bytes a conversion writes, as text. Change
// it (the rules' revision at least) with any change to what a conversion writes, or
// re-runs keep pictures made by the old rules.
std::string ConverterSettings();

}  // namespace keldora
