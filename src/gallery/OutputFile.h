// One of the files an output stem names, told apart from every other file without its
// name being built: a name of megabytes is hashed and compared where it lies.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/Concat.h"
#include "base/PictureFileNames.h"
#include "base/TextHash.h"
#include "pictures/VideoFormats.h"

namespace keldora {

// A stem's thumbnail or its full-size copy (base/PictureFileNames.h), or a video's clip
// stem + its extension (".mov"), as a key equal to another exactly when the two file names
// are: the full-size copy of a stem "tmb_X" is the thumbnail file of X, and is kept as
// that. A clip's name ends in a video's extension, a picture's in ".jpg", so no clip is
// ever a picture file. Views the stem.
class OutputFile {
public:
  static OutputFile Thumbnail(std::string_view stem) noexcept { return {true, stem, HashText(stem)}; }
  static OutputFile FullSize(std::string_view stem) noexcept {
    if (stem.starts_with(kThumbnailPrefix)) return Thumbnail(stem.substr(kThumbnailPrefix.size()));
    return {false, stem, HashText(stem)};
  }
  // Both picture files of a stem, thumbnail first: where they view the same text, it is hashed once.
  static std::pair<OutputFile, OutputFile> FilesOf(std::string_view stem) noexcept {
    const OutputFile thumbnail = Thumbnail(stem);
    if (stem.starts_with(kThumbnailPrefix)) return {thumbnail, FullSize(stem)};
    return {thumbnail, OutputFile(false, stem, thumbnail.stemHash_)};
  }
  // The clip of a stem whose entry's source is `sourcePath`, when that is a video.
  static std::optional<OutputFile> ClipOf(std::string_view stem, std::string_view sourcePath) noexcept {
    const std::string_view extension = VideoClipExtension(sourcePath);
    if (extension.empty()) return std::nullopt;
    return OutputFile(false, stem, HashText(stem), extension);
  }
  // The output file of that name, if it can be one (it ends in ".jpg", or in a video's
  // extension in lower case).
  static std::optional<OutputFile> Named(std::string_view name) noexcept {
    if (name.ends_with(kPictureExtension)) return FullSize(name.substr(0, name.size() - kPictureExtension.size()));
    const std::string_view extension = VideoClipExtension(name);
    if (extension.empty() || !name.ends_with(extension)) return std::nullopt;
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    return OutputFile(false, stem, HashText(stem), extension);
  }

  // The file's name in the output folder, in its three parts and whole.
  std::string_view prefix() const noexcept { return thumbnail_ ? kThumbnailPrefix : std::string_view(); }
  std::string_view stem() const noexcept { return stem_; }
  std::string_view extension() const noexcept { return extension_; }
  std::string Name() const { return Concat({prefix(), stem_, extension_}); }
  bool IsClip() const noexcept { return extension_ != kPictureExtension; }

  // The hash first: two files of long names that differ are told apart without reading them.
  bool operator==(const OutputFile&) const = default;
  struct Hash {
    size_t operator()(const OutputFile& f) const noexcept { return f.stemHash_ ^ f.thumbnail_ ^ (f.IsClip() << 1); }
  };

private:
  OutputFile(bool thumbnail, std::string_view stem, size_t stemHash,
             std::string_view extension = kPictureExtension) noexcept
      : thumbnail_(thumbnail), stemHash_(stemHash), stem_(stem), extension_(extension) {}

  bool thumbnail_;
  size_t stemHash_;             // HashText(stem_): a key is hashed when it is made, once
  std::string_view stem_;       // after "tmb_" when thumbnail_
  std::string_view extension_;  // ".jpg", or a clip's (a constant of VideoFormats)
};

}  // namespace keldora
