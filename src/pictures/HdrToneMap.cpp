#include "pictures/HdrToneMap.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace keldora {

namespace {

constexpr double kReferenceWhiteNits = 203.0;
constexpr double kKnee = 0.75;
constexpr double kHlgPeakNits = 1000.0;
constexpr double kHlgSystemGamma = 1.2;

// SMPTE ST 2084: signal 0..1 to nits.
double PqToNits(double e) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(e, 1 / m2);
  return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// BT.2100 HLG inverse OETF: signal 0..1 to scene light 0..1.
double HlgToScene(double e) {
  constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991073;
  if (e <= 0.5) return e * e / 3;
  return (std::exp((e - c) / a) + b) / 12;
}

// Linear 0..1 to the sRGB curve, 16-bit.
uint16_t SrgbEncode(double v) {
  v = std::clamp(v, 0.0, 1.0);
  const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<uint16_t>(std::lround(e * 65535));
}

}  // namespace

double ToneCurve(double x, double peak) {
  if (x <= kKnee || peak <= 1.0) return std::min(x, 1.0);
  // Excess over the knee in units of the room left above it, and the peak's.
  const double y = (x - kKnee) / (1 - kKnee), top = (peak - kKnee) / (1 - kKnee);
  return kKnee + (1 - kKnee) * std::min(1.0, y * (1 + y / (top * top)) / (1 + y));
}

void ToneMapToSdr(Picture& picture, HdrTransfer transfer, const LumaWeights& weights) {
  // Every 16-bit signal value as light relative to reference white (HLG: scene light,
  // the OOTF follows per pixel since it depends on the pixel's luminance).
  std::vector<float> light(65536);
  for (size_t v = 0; v < light.size(); ++v) {
    const double e = static_cast<double>(v) / 65535;
    light[v] = static_cast<float>(transfer == HdrTransfer::kPq ? PqToNits(e) / kReferenceWhiteNits : HlgToScene(e));
  }
  const size_t count = picture.pixels.size() / 4;
  uint16_t* px = picture.pixels.data();
  auto display = [&](const uint16_t* p, float out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = light[p[c]];
    if (transfer == HdrTransfer::kHlg) {
      const double ys = weights.r * out[0] + weights.g * out[1] + weights.b * out[2];
      const double gain = ys > 0 ? kHlgPeakNits / kReferenceWhiteNits * std::pow(ys, kHlgSystemGamma - 1) : 0.0;
      for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(out[c] * gain);
    }
  };
  double peak = 0;
  for (size_t i = 0; i < count; ++i) {
    float rgb[3];
    display(px + i * 4, rgb);
    peak = std::max(peak, static_cast<double>(std::max({rgb[0], rgb[1], rgb[2]})));
  }
  // Linear light quantised finely enough for 8-bit output, then the sRGB curve.
  constexpr int kSteps = 1 << 16;
  std::vector<uint16_t> encode(kSteps + 1);
  for (int i = 0; i <= kSteps; ++i) encode[static_cast<size_t>(i)] = SrgbEncode(static_cast<double>(i) / kSteps);
  for (size_t i = 0; i < count; ++i) {
    uint16_t* p = px + i * 4;
    float rgb[3];
    display(p, rgb);
    const double m = std::max({rgb[0], rgb[1], rgb[2]});
    const double scale = m > 0 ? ToneCurve(m, peak) / m : 0.0;
    for (int c = 0; c < 3; ++c) {
      double v = rgb[c] * scale;
      v = v > 0 ? std::min(v, 1.0) : 0.0;  // NaN too
      p[c] = encode[static_cast<size_t>(std::lround(v * kSteps))];
    }
  }
}

}  // namespace keldora
