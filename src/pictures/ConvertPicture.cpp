#include "pictures/ConvertPicture.h"

#include <exception>

#include "pictures/JpegWriter.h"
#include "pictures/PictureFormats.h"
#include "pictures/Resample.h"
#include "pictures/ThumbnailGeometry.h"

namespace keldora {

namespace {

constexpr int kThumbnailQuality = 65;
constexpr int kFullSizeQuality = 90;

bool HoldsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

bool ConvertPicture(const TEntry& entry, const std::string& OutDir, const std::string& stem,
                    const PictureLimits& limits) {
  // The working thumbnail, black and transparent. Lack of memory for it is not a
  // picture's fault, so it is left to escape.
  Picture thumbnail;
  thumbnail.width = thumbnail.height = kThumbnailSide;
  thumbnail.pixels.assign(static_cast<size_t>(kThumbnailSide) * kThumbnailSide * 4, 0);

  if (HoldsNul(OutDir) || HoldsNul(stem) || HoldsNul(entry.FileName)) return false;
  try {
    Picture source;
    LoadPicture(entry.FileName, source, limits);
    const std::optional<ThumbnailRect> rect = PlaceInThumbnail(source.width, source.height);
    if (!rect) return false;
    DrawScaled(thumbnail, rect->x, rect->y, rect->w, rect->h, source);
    SaveJpeg(thumbnail, kThumbnailQuality, OutDir + "/tmb_" + stem + ".jpg");
    SaveJpeg(source, kFullSizeQuality, OutDir + "/" + stem + ".jpg");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace keldora
