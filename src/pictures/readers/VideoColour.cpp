// A poster frame's colour and orientation as the rest of the converter takes them: an
// ICC profile and SDR pixels, as HEIF pictures are given theirs, and an Exif orientation.
extern "C" {
#include <libavutil/csp.h>
#include <libavutil/display.h>
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cmath>
#include <optional>

#include "pictures/ColourStep.h"
#include "pictures/readers/ReadVideo.h"

namespace keldora {

namespace {

// libavutil's description of the primaries, when it has one.
std::optional<Chromaticities> ChromaticitiesOf(int primaries) {
  if (primaries < 0 || primaries >= AVCOL_PRI_NB) return std::nullopt;  // no enum value: none
  const AVColorPrimariesDesc* d = av_csp_primaries_desc_from_id(static_cast<AVColorPrimaries>(primaries));
  if (!d) return std::nullopt;
  return Chromaticities{av_q2d(d->prim.r.x), av_q2d(d->prim.r.y), av_q2d(d->prim.g.x), av_q2d(d->prim.g.y),
                        av_q2d(d->prim.b.x), av_q2d(d->prim.b.y), av_q2d(d->wp.x),     av_q2d(d->wp.y)};
}

}  // namespace

// FFmpeg's AVCOL_* values are H.273's code points: the one colour step of HEIF pictures,
// with the standard-definition primaries also shown as they are.
void ApplyVideoColour(VideoPoster& poster) {
  CodedColour coded;
  coded.primaries = poster.colour.primaries;
  coded.transfer = poster.colour.transfer;
  coded.chromaticities = ChromaticitiesOf(poster.colour.primaries);
  ApplyColourStep(StepForColour(coded, PlainPrimaries::kVideo), poster.picture);
}

int OrientationOfDisplayMatrix(const int32_t matrix[9]) {
  double rotation = av_display_rotation_get(matrix);  // degrees counter-clockwise; NaN when degenerate
  if (!std::isfinite(rotation)) rotation = 0;
  double theta = std::fmod(-std::round(rotation), 360.0);
  if (theta < 0) theta += 360;
  const int quarter = static_cast<int>(std::lround(theta / 90)) % 4;
  const bool mirrored = int64_t{matrix[0]} * matrix[4] - int64_t{matrix[1]} * matrix[3] < 0;
  static constexpr std::array<int, 4> kTurned{1, 6, 3, 8}, kMirrored{4, 5, 2, 7};
  return mirrored ? kMirrored[quarter] : kTurned[quarter];
}

}  // namespace keldora
