// The one way colours described by code points (ITU-T H.273: HEIF's nclx, a video
// stream's tags, JPEG XL's colour encoding mapped onto them) reach the outputs: wide
// primaries carry an RGB profile of their own, and PQ or HLG signals are tone-mapped to
// SDR first. A reader whose file carries an ICC profile carries that instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pictures/HdrToneMap.h"
#include "pictures/Picture.h"
#include "pictures/PrimariesProfile.h"

namespace keldora {

inline constexpr int kPrimariesBt709 = 1, kPrimariesUnspecified = 2, kPrimariesBt2020 = 9;
inline constexpr int kTransferPq = 16, kTransferHlg = 18;

struct CodedColour {
  int primaries = kPrimariesUnspecified;         // H.273 colour primaries
  int transfer = 2;                              // H.273 transfer characteristics
  std::optional<Chromaticities> chromaticities;  // the primaries', when the reader knows them
  std::string description;                       // the profile's, when not the code point's
};

// Which primaries show right without a profile: BT.709 and unspecified ones for pictures;
// video also takes the standard-definition primaries (BT.470 M and BG, SMPTE 170M) so.
enum class PlainPrimaries { kPictures, kVideo };

struct ColourStep {
  std::vector<uint8_t> iccProfile;  // to carry; empty for none
  std::optional<HdrTransfer> hdr;   // to tone-map with first
  LumaWeights weights{};            // for the tone mapping
};

ColourStep StepForColour(const CodedColour& colour, PlainPrimaries plain = PlainPrimaries::kPictures);

// Tone-maps the picture when the step asks for it and gives it the step's profile.
void ApplyColourStep(const ColourStep& step, Picture& picture);

}  // namespace keldora
