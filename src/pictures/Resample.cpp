#include "pictures/Resample.h"

#include "pictures/ResampleKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if KELDORA_RESAMPLE_X86
#include <emmintrin.h>
#endif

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
    : StreamingResampler(srcW, srcH, dstW, dstH, resample::Best()) {}

StreamingResampler::StreamingResampler(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, resample::Isa isa)
    : srcW_(srcW),
      srcH_(srcH),
      dstW_(dstW),
      dstH_(dstH),
      h_(ComputeAxisTaps(srcW, dstW)),
      kernels_(&resample::KernelsFor(isa)) {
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
  rgb8_ = std::make_shared<const resample::Rgb8Plan>(resample::PlanRgb8(h_, srcW));
  hrow_.resize(static_cast<size_t>(dstW) * 4);
  out_.assign(static_cast<size_t>(dstW) * dstH * 4, 0);
}

bool StreamingResampler::RowNeeded() const { return firstUse_[nextRow_ + 1] > firstUse_[nextRow_]; }

void StreamingResampler::PushRow(const uint16_t* rgba) {
  if (nextRow_ >= srcH_) return;
  if (RowNeeded()) {
    kernels_->rgba16(rgba, h_, dstW_, hrow_.data());
    AccumulateVertical();
  }
  ++nextRow_;
}

void StreamingResampler::PushRowRgb8(const uint8_t* rgb) {
  if (nextRow_ >= srcH_) return;
  if (RowNeeded()) {
    kernels_->rgb8(rgb, h_, dstW_, *rgb8_, hrow_.data());
    AccumulateVertical();
  }
  ++nextRow_;
}

void StreamingResampler::PushRowRgb8As257(const uint8_t* rgb) {
  if (nextRow_ >= srcH_) return;
  if (RowNeeded()) {
    const auto w = static_cast<size_t>(srcW_);
    wide_.resize(w * 4);
    for (size_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) wide_[x * 4 + c] = Widen8(rgb[x * 3 + c]);
      wide_[x * 4 + 3] = 65535;
    }
    kernels_->rgba16(wide_.data(), h_, dstW_, hrow_.data());
    AccumulateVertical();
  }
  ++nextRow_;
}

void StreamingResampler::AccumulateVertical() {
  const size_t count = static_cast<size_t>(dstW_) * 4;
  for (int32_t use = firstUse_[nextRow_]; use < firstUse_[nextRow_ + 1]; ++use) {
    uint16_t* out = out_.data() + static_cast<size_t>(useRow_[use]) * count;
    kernels_->vertical(hrow_.data(), useWeight_[use], out, count);
  }
}

namespace resample {

bool Supported(Isa isa) {
  switch (isa) {
    case Isa::kScalar:
      return true;
#if KELDORA_RESAMPLE_X86
    case Isa::kSse2:
      return true;
    case Isa::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case Isa::kAvx512:
      __builtin_cpu_init();
      // Its 16-bit rows take the AVX2 loop.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

Isa Best() {
  for (Isa isa : {Isa::kAvx512, Isa::kAvx2, Isa::kSse2})
    if (Supported(isa)) return isa;
  return Isa::kScalar;
}

const char* Name(Isa isa) {
  switch (isa) {
    case Isa::kScalar: return "scalar";
    case Isa::kSse2: return "SSE2";
    case Isa::kAvx2: return "AVX2";
    case Isa::kAvx512: return "AVX-512";
  }
  return "?";
}

const Kernels& KernelsFor(Isa isa) {
  static constexpr Kernels kScalar{HorizontalRgba16Scalar, HorizontalRgb8Scalar, VerticalScalar};
#if KELDORA_RESAMPLE_X86
  static constexpr Kernels kSse2{HorizontalRgba16Sse2, HorizontalRgb8Sse2, VerticalSse2};
  static constexpr Kernels kAvx2{HorizontalRgba16Avx2, HorizontalRgb8Avx2, VerticalAvx2};
  static constexpr Kernels kAvx512{HorizontalRgba16Avx2, HorizontalRgb8Avx512, VerticalAvx512};
  switch (isa) {
    case Isa::kSse2: return kSse2;
    case Isa::kAvx2: return kAvx2;
    case Isa::kAvx512: return kAvx512;
    default: break;
  }
#endif
  (void)isa;
  return kScalar;
}

// Terms are never negative, so capping the total once equals capping after each addition.
void HorizontalRgba16Scalar(const uint16_t* rgba, const AxisTaps& taps, int32_t dstW, float* out) {
  const int n = taps.n;
  for (int32_t dx = 0; dx < dstW; ++dx) {
    const int32_t* index = &taps.index[static_cast<size_t>(dx) * n];
    const float* weight = &taps.weight[static_cast<size_t>(dx) * n];
    int32_t sum[4] = {0, 0, 0, 0};
    for (int k = 0; k < n; ++k) {
      const uint16_t* px = rgba + static_cast<size_t>(index[k]) * 4;
      for (int c = 0; c < 4; ++c) sum[c] += RoundTerm(static_cast<float>(px[c]) * weight[k]);
    }
    for (int c = 0; c < 4; ++c) out[dx * 4 + c] = static_cast<float>(std::min(sum[c], 65535));
  }
}

Rgb8Plan PlanRgb8(const AxisTaps& taps, int32_t srcW) {
  Rgb8Plan plan;
  const int n = taps.n;
  const int32_t dstW = static_cast<int32_t>(taps.index.size() / static_cast<size_t>(n));
  plan.alpha.resize(static_cast<size_t>(dstW));
  plan.wideLoads = dstW;
  plan.run.assign(static_cast<size_t>(dstW), 0);
  const bool middles = n >= 3;
  const float m = middles ? taps.weight[1] : 0.0f;
  if (middles) {
    plan.middle.resize(256);
    for (int v = 0; v < 256; ++v) plan.middle[v] = RoundTerm(static_cast<float>(v * 256) * m);
    plan.middle256 = 256.0f * m;
  }
  // SSE2 reads the middle run 16 bytes every 4 pixels, AVX2 8 bytes every 8 samples
  // (and both edges 4 bytes at a time).
  const int64_t middleLoadBytes = middles ? (int64_t{n - 2} + 3) / 4 * 12 + 4 : 0;
  const int64_t avx2LoadBytes = middles ? std::max<int64_t>(3 + (int64_t{n - 2} * 3 + 7) / 8 * 8, int64_t{n} * 3 + 1) : 0;
  bool fast = middles, consecutive = true, avx2 = middles;
  for (int32_t dx = 0; dx < dstW; ++dx) {
    const int32_t* index = &taps.index[static_cast<size_t>(dx) * n];
    const float* weight = &taps.weight[static_cast<size_t>(dx) * n];
    int32_t sum = 0;
    bool run = middles;
    bool inOrder = true;
    for (int k = 0; k < n; ++k) {
      sum += RoundTerm(65535.0f * weight[k]);
      if (index[k] == srcW - 1) plan.wideLoads = std::min(plan.wideLoads, dx);
      if (k >= 1 && k <= n - 2) run = run && index[k] == index[0] + k && weight[k] == m;
      inOrder = inOrder && index[k] == index[0] + k;
    }
    consecutive = consecutive && inOrder && (run || !middles);
    if (consecutive) {
      plan.consecutive = dx + 1;
      plan.edge256.insert(plan.edge256.end(), 4, 256.0f * weight[0]);
      plan.edge256.insert(plan.edge256.end(), 4, 256.0f * weight[n - 1]);
    }
    avx2 = avx2 && consecutive && int64_t{index[0]} * 3 + avx2LoadBytes <= int64_t{srcW} * 3;
    if (avx2) plan.avx2Pixels = dx + 1;
    plan.alpha[dx] = static_cast<float>(std::min(sum, 65535));
    if (consecutive) plan.runs.push_back({index[0], 256.0f * weight[0], 256.0f * weight[n - 1], plan.alpha[dx]});
    plan.run[dx] = run ? 1 : 0;
    fast = fast && run && plan.wideLoads > dx && int64_t{index[1]} * 3 + middleLoadBytes <= int64_t{srcW} * 3;
    if (fast) plan.fastPixels = dx + 1;
  }
  return plan;
}

namespace {

// Taps 1 .. n-2 of a run: consecutive pixels from `px`, summed by table.
inline void AddMiddle(const uint8_t* px, int count, const int32_t* middle, int32_t sum[3]) {
  int32_t r = 0, g = 0, b = 0;
  for (int k = 0; k < count; ++k, px += 3) {
    r += middle[px[0]];
    g += middle[px[1]];
    b += middle[px[2]];
  }
  sum[0] += r;
  sum[1] += g;
  sum[2] += b;
}

}  // namespace

void HorizontalRgb8Scalar(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW, const Rgb8Plan& plan, float* out) {
  const int n = taps.n;
  for (int32_t dx = 0; dx < dstW; ++dx) {
    const int32_t* index = &taps.index[static_cast<size_t>(dx) * n];
    const float* weight = &taps.weight[static_cast<size_t>(dx) * n];
    int32_t sum[3] = {0, 0, 0};
    for (int k = 0; k < n; ++k) {
      if (k == 1 && plan.run[dx]) {
        AddMiddle(rgb + static_cast<size_t>(index[1]) * 3, n - 2, plan.middle.data(), sum);
        k = n - 2;
        continue;
      }
      const uint8_t* px = rgb + static_cast<size_t>(index[k]) * 3;
      for (int c = 0; c < 3; ++c) sum[c] += RoundTerm(static_cast<float>(px[c] * 256) * weight[k]);
    }
    for (int c = 0; c < 3; ++c) out[dx * 4 + c] = static_cast<float>(std::min(sum[c], 65535));
    out[dx * 4 + 3] = plan.alpha[dx];
  }
}

void VerticalScalar(const float* h, float weight, uint16_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int32_t sum = out[i] + RoundTerm(h[i] * weight);
    out[i] = static_cast<uint16_t>(std::min(sum, 65535));
  }
}

#if KELDORA_RESAMPLE_X86

namespace {

inline __m128i CapAt65535(__m128i sum) {
  const __m128i cap = _mm_set1_epi32(65535);
  const __m128i over = _mm_cmpgt_epi32(sum, cap);
  return _mm_or_si128(_mm_andnot_si128(over, sum), _mm_and_si128(over, cap));
}

}  // namespace

// One pixel's four channels per vector.
void HorizontalRgba16Sse2(const uint16_t* rgba, const AxisTaps& taps, int32_t dstW, float* out) {
  const int n = taps.n;
  const __m128i zero = _mm_setzero_si128();
  const int32_t* index = taps.index.data();
  const float* weight = taps.weight.data();
  for (int32_t dx = 0; dx < dstW; ++dx, index += n, weight += n) {
    __m128i sum = zero;
    for (int k = 0; k < n; ++k) {
      const __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rgba + static_cast<size_t>(index[k]) * 4));
      const __m128 v = _mm_cvtepi32_ps(_mm_unpacklo_epi16(px, zero));
      sum = _mm_add_epi32(sum, _mm_cvtps_epi32(_mm_mul_ps(v, _mm_set1_ps(weight[k]))));
    }
    _mm_storeu_ps(out + static_cast<size_t>(dx) * 4, _mm_cvtepi32_ps(CapAt65535(sum)));
  }
}

// One pixel's three bytes as v * 256 in the first three lanes of a vector (the
// fourth is not used); `wide` reads four bytes, for any pixel but the last.
inline __m128 LoadRgb8(const uint8_t* p, bool wide) {
  uint32_t bytes = 0;
  if (wide) std::memcpy(&bytes, p, 4);
  else std::memcpy(&bytes, p, 3);
  const __m128i zero = _mm_setzero_si128();
  // Bytes into the high half of 16-bit lanes: v * 256.
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(zero, _mm_cvtsi32_si128(static_cast<int>(bytes))), zero));
}

inline __m128i Term(const uint8_t* p, bool wide, float weight) {
  return _mm_cvtps_epi32(_mm_mul_ps(LoadRgb8(p, wide), _mm_set1_ps(weight)));
}

// The fast pixels work on samples v with the weights scaled by 256 instead of on
// v * 256: float(v) * (256 * w) is the same real product as float(v * 256) * w
// (scaling by 256 is exact), so it rounds to the same float.

// Four pixels' rounded products (times w), from the first 12 of 16 bytes: the
// vector of samples 4r .. 4r+3 starts on channel r and goes to a[r]; with `count`
// below 3, only the first `count` vectors are added.
__attribute__((always_inline)) inline void AddPixels4(__m128i bytes, __m128 w, __m128i a[3], int count = 3) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
  auto term = [w](__m128i v) { return _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(v), w)); };
  a[0] = _mm_add_epi32(a[0], term(_mm_unpacklo_epi16(lo, zero)));
  if (count < 2) return;
  a[1] = _mm_add_epi32(a[1], term(_mm_unpackhi_epi16(lo, zero)));
  if (count < 3) return;
  a[2] = _mm_add_epi32(a[2], term(_mm_unpacklo_epi16(_mm_unpackhi_epi8(bytes, zero), zero)));
}

// The `count` middle taps of one fast pixel, read 16 bytes at a time every 4 pixels,
// the last load masked to the run's end (a zero sample adds nothing).
// Returns the red, green and blue sums in lanes 0-2.
__attribute__((always_inline)) inline __m128i MiddleSse2(const uint8_t* p, int count, __m128i lastMask, __m128 w) {
  __m128i a[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  int k = 0;
  for (; k + 4 <= count; k += 4, p += 12) AddPixels4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), w, a);
  if (k < count) {
    const __m128i last = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lastMask);
    AddPixels4(last, w, a, count - k);
  }
  // Lane j of a[r] holds channel (r + j) mod 3: red = a0[0] + a0[3] + a1[2] + a2[1],
  // green = a0[1] + a1[0] + a1[3] + a2[2], blue = a0[2] + a1[1] + a2[0] + a2[3].
  const __m128i b1 = _mm_shuffle_epi32(a[1], _MM_SHUFFLE(3, 1, 0, 2));
  const __m128i b2 = _mm_shuffle_epi32(a[2], _MM_SHUFFLE(3, 0, 2, 1));
  const __m128i fourth = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm_unpackhi_epi32(a[0], a[1])),
                                                          _mm_castsi128_ps(a[2]), _MM_SHUFFLE(3, 3, 3, 2)));
  return _mm_add_epi32(_mm_add_epi32(a[0], b1), _mm_add_epi32(b2, fourth));
}

// The first and the last tap of a fast pixel (four bytes read at each), with edge256
// as their weights: red, green and blue in lanes 0-2.
__attribute__((always_inline)) inline __m128i EdgesSse2(const uint8_t* first, const uint8_t* last, const float* edge256) {
  uint32_t f, l;
  std::memcpy(&f, first, 4);
  std::memcpy(&l, last, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i both = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(f)),
                                                            _mm_cvtsi32_si128(static_cast<int>(l))), zero);
  const __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(both, zero)), _mm_loadu_ps(edge256));
  const __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(both, zero)), _mm_loadu_ps(edge256 + 4));
  return _mm_add_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
}

void HorizontalRgb8Sse2(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW, const Rgb8Plan& plan, float* out) {
  const int n = taps.n;
  const int32_t* index = taps.index.data();
  int32_t dx = 0;
  if (plan.fastPixels > 0) {
    // The middle run of n - 2 pixels, four at a time; the last load keeps the 3, 6 or 9
    // bytes left over.
    const int middles = n - 2;
    const int tail = middles % 4 * 3;
    alignas(16) static constexpr uint8_t kOnes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i lastMask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kOnes + 16 - tail));
    const __m128 m = _mm_set1_ps(plan.middle256);
    const __m128 cap = _mm_set1_ps(65535.0f);
    const size_t lastOffset = static_cast<size_t>(n - 1) * 3;
    const float* edge = plan.edge256.data();
    for (; dx < plan.fastPixels; ++dx, index += n, edge += 8) {
      const uint8_t* p = rgb + static_cast<size_t>(index[0]) * 3;
      const __m128i sum = _mm_add_epi32(MiddleSse2(p + 3, middles, lastMask, m), EdgesSse2(p, p + lastOffset, edge));
      // Sums stay far below 2^24, so the float conversion is exact and min caps them.
      float* o = out + static_cast<size_t>(dx) * 4;
      _mm_storeu_ps(o, _mm_min_ps(_mm_cvtepi32_ps(sum), cap));
      o[3] = plan.alpha[dx];
    }
  }
  HorizontalRgb8Sse2Rest(rgb, taps, dx, dstW, plan, out);
}

void HorizontalRgb8Sse2Rest(const uint8_t* rgb, const AxisTaps& taps, int32_t from, int32_t dstW,
                            const Rgb8Plan& plan, float* out) {
  const int n = taps.n;
  const int32_t* index = taps.index.data() + static_cast<size_t>(from) * n;
  const float* weight = taps.weight.data() + static_cast<size_t>(from) * n;
  for (int32_t dx = from; dx < dstW; ++dx, index += n, weight += n) {
    const bool wide = dx < plan.wideLoads;
    __m128i sum;
    if (plan.run[dx]) {
      int32_t middle[3] = {0, 0, 0};
      AddMiddle(rgb + static_cast<size_t>(index[1]) * 3, n - 2, plan.middle.data(), middle);
      sum = _mm_add_epi32(Term(rgb + static_cast<size_t>(index[0]) * 3, wide, weight[0]),
                          Term(rgb + static_cast<size_t>(index[n - 1]) * 3, wide, weight[n - 1]));
      sum = _mm_add_epi32(sum, _mm_setr_epi32(middle[0], middle[1], middle[2], 0));
    } else {
      sum = _mm_setzero_si128();
      for (int k = 0; k < n; ++k) sum = _mm_add_epi32(sum, Term(rgb + static_cast<size_t>(index[k]) * 3, wide, weight[k]));
    }
    float* o = out + static_cast<size_t>(dx) * 4;
    _mm_storeu_ps(o, _mm_cvtepi32_ps(CapAt65535(sum)));
    o[3] = plan.alpha[dx];
  }
}

// Eight values at a time: the rounded terms (0..65535) packed to 16 bits through
// the signed range, then a saturating add caps the sums at 65535.
void VerticalSse2(const float* h, float weight, uint16_t* out, size_t count) {
  const __m128 w = _mm_set1_ps(weight);
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i lo = _mm_sub_epi32(_mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(h + i), w)), bias);
    const __m128i hi = _mm_sub_epi32(_mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(h + i + 4), w)), bias);
    const __m128i terms = _mm_xor_si128(_mm_packs_epi32(lo, hi), flip);
    __m128i* o = reinterpret_cast<__m128i*>(out + i);
    _mm_storeu_si128(o, _mm_adds_epu16(_mm_loadu_si128(o), terms));
  }
  VerticalScalar(h + i, weight, out + i, count - i);
}

#endif  // KELDORA_RESAMPLE_X86

}  // namespace resample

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
