#include "pictures/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace keldora {

namespace {

// (float)channel * weight rounded to the nearest integer, ties to even, as lrintf
// does in the default rounding mode. Adding and removing 1.5 * 2^23 rounds any
// product in [0, 2^22) exactly so; written out so the loops stay vectorisable.
inline int32_t RoundTerm(float product) {
  constexpr float kMagic = 12582912.0f;
  return static_cast<int32_t>((product + kMagic) - kMagic);
}

inline int32_t ClampIndex(int64_t i, int32_t size) {
  return static_cast<int32_t>(std::min<int64_t>(i, size - 1));
}

}  // namespace

AxisTaps ComputeAxisTaps(int32_t oldSize, int32_t newSize) {
  AxisTaps t;
  const size_t count = static_cast<size_t>(newSize);
  if (newSize == oldSize || oldSize == 1) {
    t.n = 1;
    t.index.resize(count);
    t.weight.assign(count, 1.0f);
    for (int32_t i = 0; i < newSize; ++i) t.index[i] = oldSize == 1 ? 0 : i;
    return t;
  }
  if (newSize < oldSize) {
    // Area averaging: destination pixel i covers the source span [i*F, (i+1)*F).
    const int64_t n = std::max<int64_t>(2, (int64_t{oldSize} + newSize - 1) / newSize);
    t.n = static_cast<int>(n);
    t.index.resize(count * n);
    t.weight.resize(count * n);
    const double F = static_cast<double>(oldSize) / newSize;
    const float middle = static_cast<float>(1.0 / F);
    for (int32_t i = 0; i < newSize; ++i) {
      const double p = i * F;
      const double s = std::floor(p);
      const double a = 1.0 - (p - s);
      int32_t* index = &t.index[i * n];
      float* weight = &t.weight[i * n];
      for (int64_t k = 0; k < n; ++k) {
        index[k] = ClampIndex(static_cast<int64_t>(s) + k, oldSize);
        weight[k] = middle;
      }
      weight[0] = static_cast<float>(a / F);
      weight[n - 1] = static_cast<float>((F - a - static_cast<double>(n - 2)) / F);
    }
    return t;
  }
  // Enlargement: two taps blended by the Mitchell-Netravali cubic (B = C = 1/3),
  // its coefficients taken at single precision, clamped to [0, 1].
  constexpr double P0 = static_cast<double>(static_cast<float>(16.0 / 18.0));
  constexpr double P2 = -2.0;
  constexpr double P3 = static_cast<double>(static_cast<float>(7.0 / 6.0));
  t.n = 2;
  t.index.resize(count * 2);
  t.weight.resize(count * 2);
  const double F = static_cast<double>(oldSize - 1) / newSize;
  for (int32_t i = 0; i < newSize; ++i) {
    const double p = i * F + F / 2;
    const double s = std::floor(p);
    const double x = (1.0 - (p - s)) / 2;
    double m = P0 + x * x * (P2 + x * P3);
    m = std::clamp(m, 0.0, 1.0);
    t.index[i * 2] = ClampIndex(static_cast<int64_t>(s), oldSize);
    t.index[i * 2 + 1] = ClampIndex(static_cast<int64_t>(s) + 1, oldSize);
    t.weight[i * 2] = static_cast<float>(m);
    t.weight[i * 2 + 1] = static_cast<float>(1.0 - m);
  }
  return t;
}

StreamingResampler::StreamingResampler(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH)
    : srcW_(srcW), srcH_(srcH), dstW_(dstW), dstH_(dstH), h_(ComputeAxisTaps(srcW, dstW)) {
  // Invert the vertical taps: which destination rows read each source row, and how much.
  const AxisTaps v = ComputeAxisTaps(srcH, dstH);
  firstUse_.assign(static_cast<size_t>(srcH) + 1, 0);
  for (int32_t r : v.index) ++firstUse_[r + 1];
  for (int32_t r = 0; r < srcH; ++r) firstUse_[r + 1] += firstUse_[r];
  useRow_.resize(v.index.size());
  useWeight_.resize(v.index.size());
  std::vector<int32_t> fill(firstUse_.begin(), firstUse_.end() - 1);
  for (int32_t dy = 0; dy < dstH; ++dy) {
    for (int k = 0; k < v.n; ++k) {
      const size_t tap = static_cast<size_t>(dy) * v.n + k;
      const int32_t slot = fill[v.index[tap]]++;
      useRow_[slot] = dy;
      useWeight_[slot] = v.weight[tap];
    }
  }
  row_.resize(static_cast<size_t>(srcW) * 4);
  hrow_.resize(static_cast<size_t>(dstW) * 4);
  out_.assign(static_cast<size_t>(dstW) * dstH * 4, 0);
}

bool StreamingResampler::RowNeeded() const { return firstUse_[nextRow_ + 1] > firstUse_[nextRow_]; }

void StreamingResampler::PushRow(const uint16_t* rgba) {
  if (nextRow_ >= srcH_) return;
  if (RowNeeded()) {
    float* row = row_.data();
    const size_t count = static_cast<size_t>(srcW_) * 4;
    for (size_t i = 0; i < count; ++i) row[i] = static_cast<float>(rgba[i]);
    HorizontalPass();
    AccumulateVertical();
  }
  ++nextRow_;
}

void StreamingResampler::PushRowRgb8(const uint8_t* rgb) {
  if (nextRow_ >= srcH_) return;
  if (RowNeeded()) {
    float* row = row_.data();
    for (int32_t x = 0; x < srcW_; ++x) {
      row[x * 4 + 0] = static_cast<float>(rgb[x * 3 + 0] * 256);
      row[x * 4 + 1] = static_cast<float>(rgb[x * 3 + 1] * 256);
      row[x * 4 + 2] = static_cast<float>(rgb[x * 3 + 2] * 256);
      row[x * 4 + 3] = 65535.0f;
    }
    HorizontalPass();
    AccumulateVertical();
  }
  ++nextRow_;
}

void StreamingResampler::HorizontalPass() {
  const int n = h_.n;
  const float* row = row_.data();
  float* out = hrow_.data();
  for (int32_t dx = 0; dx < dstW_; ++dx) {
    const int32_t* index = &h_.index[static_cast<size_t>(dx) * n];
    const float* weight = &h_.weight[static_cast<size_t>(dx) * n];
    // Terms are never negative, so capping the total once equals capping after each addition.
    int32_t sum[4] = {0, 0, 0, 0};
    for (int k = 0; k < n; ++k) {
      const float* px = row + static_cast<size_t>(index[k]) * 4;
      const float w = weight[k];
      for (int c = 0; c < 4; ++c) sum[c] += RoundTerm(px[c] * w);
    }
    for (int c = 0; c < 4; ++c) out[dx * 4 + c] = static_cast<float>(std::min(sum[c], 65535));
  }
}

void StreamingResampler::AccumulateVertical() {
  const size_t count = static_cast<size_t>(dstW_) * 4;
  const float* h = hrow_.data();
  for (int32_t use = firstUse_[nextRow_]; use < firstUse_[nextRow_ + 1]; ++use) {
    uint16_t* out = out_.data() + static_cast<size_t>(useRow_[use]) * count;
    const float w = useWeight_[use];
    for (size_t i = 0; i < count; ++i) {
      const int32_t sum = out[i] + RoundTerm(h[i] * w);
      out[i] = static_cast<uint16_t>(std::min(sum, 65535));
    }
  }
}

void DrawScaled(Picture& target, int x, int y, int w, int h, const Picture& source) {
  if (w < 1 || h < 1 || source.width <= 0 || source.height <= 0) return;
  StreamingResampler resampler(source.width, source.height, w, h);
  for (int32_t sy = 0; sy < source.height; ++sy) resampler.PushRow(source.Row(sy));
  // Only the part of the rectangle that lies inside the target is written.
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t{x} + w, target.width);
  if (x0 >= x1) return;
  for (int32_t dy = 0; dy < h; ++dy) {
    const int64_t ty = int64_t{y} + dy;
    if (ty < 0 || ty >= target.height) continue;
    std::memcpy(target.Row(static_cast<int32_t>(ty)) + x0 * 4, resampler.Row(dy) + (x0 - x) * 4,
                static_cast<size_t>(x1 - x0) * 4 * sizeof(uint16_t));
  }
}

}  // namespace keldora
