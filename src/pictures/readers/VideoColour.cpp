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

#include "pictures/HdrToneMap.h"
#include "pictures/IccProfile.h"
#include "pictures/PrimariesProfile.h"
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

// Primaries whose pixels show right as sRGB, near enough: no profile.
bool ShownAsSrgb(int primaries) {
  return primaries == AVCOL_PRI_BT709 || primaries == AVCOL_PRI_UNSPECIFIED || primaries == AVCOL_PRI_BT470BG ||
         primaries == AVCOL_PRI_SMPTE170M || primaries == AVCOL_PRI_BT470M;
}

}  // namespace

void ApplyVideoColour(VideoPoster& poster) {
  const int primaries = poster.colour.primaries, transfer = poster.colour.transfer;
  const std::optional<Chromaticities> c = ChromaticitiesOf(primaries);
  if (transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67) {
    // An HDR signal of unspecified (or unknown) primaries is in BT.2020's, as BT.2100 has it.
    const Chromaticities bt2020 = *ChromaticitiesOf(AVCOL_PRI_BT2020);
    const bool assumed = primaries == AVCOL_PRI_UNSPECIFIED || !c;
    ToneMapToSdr(poster.picture, transfer == AVCOL_TRC_SMPTE2084 ? HdrTransfer::kPq : HdrTransfer::kHlg,
                 LuminanceWeights(assumed ? bt2020 : *c));
    if (primaries == AVCOL_PRI_UNSPECIFIED) {
      poster.picture.iccProfile =
          CarriedIccProfile(RgbProfileForPrimaries(bt2020, PrimariesDescription(AVCOL_PRI_BT2020)));
      return;
    }
  }
  if (ShownAsSrgb(primaries) || !c) return;
  poster.picture.iccProfile = CarriedIccProfile(RgbProfileForPrimaries(*c, PrimariesDescription(primaries)));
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
