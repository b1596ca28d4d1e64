#include "pictures/PrimariesProfile.h"

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <type_traits>

namespace keldora {

namespace {

struct ContextFree {
  void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileClose {
  void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct CurveFree {
  void operator()(cmsToneCurve* t) const { cmsFreeToneCurve(t); }
};
struct MluFree {
  void operator()(cmsMLU* m) const { cmsMLUfree(m); }
};

// Chromaticities that can be a primary or a white point.
bool Plausible(double x, double y) { return std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0 && x + y <= 1.0001; }

}  // namespace

std::vector<uint8_t> RgbProfileForPrimaries(const Chromaticities& c, const std::string& description) {
  if (!Plausible(c.rx, c.ry) || !Plausible(c.gx, c.gy) || !Plausible(c.bx, c.by) || !Plausible(c.wx, c.wy)) return {};
  // A context of our own: lcms2's default one is shared by every thread.
  std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextFree> ctx(cmsCreateContext(nullptr, nullptr));
  if (!ctx) return {};
  const cmsCIExyY white{c.wx, c.wy, 1.0};
  const cmsCIExyYTRIPLE primaries{{c.rx, c.ry, 1.0}, {c.gx, c.gy, 1.0}, {c.bx, c.by, 1.0}};
  // IEC 61966-2-1: Y = ((X + 0.055) / 1.055)^2.4 above 0.04045, X / 12.92 below.
  const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  std::unique_ptr<cmsToneCurve, CurveFree> curve(cmsBuildParametricToneCurve(ctx.get(), 4, srgb));
  if (!curve) return {};
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  std::unique_ptr<void, ProfileClose> profile(cmsCreateRGBProfileTHR(ctx.get(), &white, &primaries, curves));
  if (!profile) return {};
  cmsSetProfileVersion(profile.get(), 2.1);  // read by every colour-managed viewer
  std::unique_ptr<cmsMLU, MluFree> text(cmsMLUalloc(ctx.get(), 1));
  if (!text || !cmsMLUsetASCII(text.get(), "en", "US", description.c_str()) ||
      !cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text.get()))
    return {};
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size < 128) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
  bytes.resize(size);
  // The header's creation time (bytes 24 to 35) is the only part that would change from
  // run to run; a fixed one keeps rebuilt outputs identical.
  static constexpr uint8_t kCreated[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2026-01-01
  std::copy(std::begin(kCreated), std::end(kCreated), bytes.begin() + 24);
  return bytes;
}

std::string PrimariesDescription(int codePoint) {
  switch (codePoint) {
    case 9: return "BT.2020";
    case 11: return "DCI-P3";
    case 12: return "Display P3";
    default: return "nclx primaries " + std::to_string(codePoint);
  }
}

LumaWeights LuminanceWeights(const Chromaticities& c) {
  // Columns: each primary's XYZ for Y = 1; the weights S solve M S = white's XYZ (Y = 1).
  const double m[3][3] = {{c.rx / c.ry, c.gx / c.gy, c.bx / c.by},
                          {1.0, 1.0, 1.0},
                          {(1 - c.rx - c.ry) / c.ry, (1 - c.gx - c.gy) / c.gy, (1 - c.bx - c.by) / c.by}};
  const double w[3] = {c.wx / c.wy, 1.0, (1 - c.wx - c.wy) / c.wy};
  auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det3(m);
  double s[3];
  for (int col = 0; col < 3; ++col) {  // Cramer's rule
    double t[3][3];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) t[r][k] = k == col ? w[r] : m[r][k];
    s[col] = det3(t) / d;
  }
  return {s[0], s[1], s[2]};
}

}  // namespace keldora
