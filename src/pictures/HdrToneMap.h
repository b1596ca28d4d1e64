// HDR pictures (PQ or HLG signals) brought down to SDR for the JPEG outputs.
//
// The method: the signal becomes display light in nits (PQ: the SMPTE ST 2084 EOTF;
// HLG: the BT.2100 inverse OETF, then its OOTF for a 1000-nit display, system gamma 1.2),
// taken relative to HDR reference white, 203 nits (BT.2408), where SDR white sits. Each
// pixel is then scaled as a whole by what a tone curve makes of its largest channel, so
// hue and saturation stay and no channel can pass white. The curve is the identity up to
// 0.75 of reference white (shadows and mid-tones keep their light, not lifted or
// flattened), and above it an extended Reinhard shoulder that keeps its slope at the
// knee and reaches white exactly at the picture's brightest pixel: highlights are
// compressed into the room left, none is clipped. A picture whose brightest pixel is no
// brighter than reference white is left linear. The result is encoded with the sRGB
// curve in the picture's own primaries, whose profile the outputs carry.
#pragma once

#include "pictures/Picture.h"
#include "pictures/PrimariesProfile.h"

namespace keldora {

enum class HdrTransfer { kPq, kHlg };

// The colour channels of every pixel, 16-bit signal values, replaced by SDR sRGB-curve
// values; alpha untouched. `weights` are the primaries' luminance weights (for HLG).
void ToneMapToSdr(Picture& picture, HdrTransfer transfer, const LumaWeights& weights);

// The tone curve alone, on linear light relative to reference white: `peak` is the
// brightest value in the picture.
double ToneCurve(double x, double peak);

}  // namespace keldora
