/*
 * StepForColour decides once, from a picture's code points, whether to tone-map and which profile
 * to carry. ApplyColourStep then acts on that decision: it tone-maps with the chosen transfer and
 * luminance weights, then sets the profile.
 */
#include "pictures/ColourStep.h"

#include "pictures/IccProfile.h"

namespace keldora {

namespace {

// BT.2020's (and BT.2100's) primaries and D65 white.
constexpr Chromaticities kBt2020{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};

bool Plain(int primaries, PlainPrimaries plain) {
  if (primaries == kPrimariesBt709 || primaries == kPrimariesUnspecified) return true;
  // Code points 4, 5 and 6 pass without a profile only when the caller asks for kVideo.
  return plain == PlainPrimaries::kVideo && (primaries == 4 || primaries == 5 || primaries == 6);
}

std::vector<uint8_t> ProfileOf(const Chromaticities& c, int primaries, const std::string& description) {
  // An empty description falls back to the name of the primaries code.
  return CarriedIccProfile(RgbProfileForPrimaries(c, description.empty() ? PrimariesDescription(primaries) : description));
}

}  // namespace

ColourStep StepForColour(const CodedColour& colour, PlainPrimaries plain) {
  ColourStep step;
  const int primaries = colour.primaries;
  if (colour.transfer == kTransferPq || colour.transfer == kTransferHlg) {
    // An HDR signal of unspecified (or unknown) primaries is in BT.2020's, as BT.2100 has it.
    const bool assumed = primaries == kPrimariesUnspecified || !colour.chromaticities;
    step.hdr = colour.transfer == kTransferPq ? HdrTransfer::kPq : HdrTransfer::kHlg;
    step.weights = LuminanceWeights(assumed ? kBt2020 : *colour.chromaticities);
    // Plain would let unspecified primaries go without a profile, so the assumed BT.2020 one is
    // set and returned here.
    if (primaries == kPrimariesUnspecified) {
      step.iccProfile = ProfileOf(kBt2020, kPrimariesBt2020, {});
      return step;
    }
  }
  // A profile needs known chromaticities: an HDR signal whose specified primaries are unknown is
  // tone-mapped with BT.2020 weights but carries none.
  if (Plain(primaries, plain) || !colour.chromaticities) return step;
  step.iccProfile = ProfileOf(*colour.chromaticities, primaries, colour.description);
  return step;
}

void ApplyColourStep(const ColourStep& step, Picture& picture) {
  if (step.hdr) ToneMapToSdr(picture, *step.hdr, step.weights);
  // Replaces any profile the picture had, even with an empty one.
  picture.iccProfile = step.iccProfile;
}

}  // namespace keldora
