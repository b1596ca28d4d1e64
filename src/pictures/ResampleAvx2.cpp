// The resampler's loops for CPUs with AVX2, compiled as such one function at a
// time (the rest of this file, and anything inlined from headers, stays baseline).
// Same rule as the scalar loops: each product a single multiply, rounded to the
// nearest integer with ties to even; only the order of the integer sums differs.
#include "pictures/ResampleKernels.h"

#if KELDORA_RESAMPLE_X86

#include <immintrin.h>

#include <cstring>

#define KELDORA_AVX2 __attribute__((target("avx2")))

namespace keldora::resample {

namespace {

KELDORA_AVX2 inline __m128i Cap(__m128i sum) { return _mm_min_epi32(sum, _mm_set1_epi32(65535)); }

// Lane j of a[r] holds channel (r + j) mod 3 of a run of samples; returns the red,
// green and blue totals in lanes 0-2.
KELDORA_AVX2 inline __m128i FoldChannels(__m128i a0, __m128i a1, __m128i a2) {
  // red = a0[0] + a0[3] + a1[2] + a2[1], green = a0[1] + a1[0] + a1[3] + a2[2],
  // blue = a0[2] + a1[1] + a2[0] + a2[3].
  const __m128i b1 = _mm_shuffle_epi32(a1, _MM_SHUFFLE(3, 1, 0, 2));
  const __m128i b2 = _mm_shuffle_epi32(a2, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128i fourth = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(_mm_unpackhi_epi32(a0, a1)), _mm_castsi128_ps(a2), _MM_SHUFFLE(3, 3, 3, 2)));
  return _mm_add_epi32(_mm_add_epi32(a0, b1), _mm_add_epi32(b2, fourth));
}

// Eight samples from 8 bytes, times w (w = 256 * weight: float(v) * 256w is the same
// real product as float(v * 256) * w, so it rounds the same), each product rounded.
KELDORA_AVX2 inline __m256i Terms8(const uint8_t* p, __m256 w) {
  const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(v), w));
}

// The first and the last tap of a run (four bytes read at each), weighted by the
// plan's edge256: red, green and blue in lanes 0-2.
KELDORA_AVX2 inline __m128i Edges(const uint8_t* first, const uint8_t* last, const float* edge256) {
  uint32_t f, l;
  std::memcpy(&f, first, 4);
  std::memcpy(&l, last, 4);
  const __m256i v = _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(f)),
                                                             _mm_cvtsi32_si128(static_cast<int>(l))));
  const __m256i t = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_loadu_ps(edge256)));
  return _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

}  // namespace

// Two taps per vector: each pixel's four channels in one half.
KELDORA_AVX2 void HorizontalRgba16Avx2(const uint16_t* rgba, const AxisTaps& taps, int32_t dstW, float* out) {
  const int n = taps.n;
  const int32_t* index = taps.index.data();
  const float* weight = taps.weight.data();
  for (int32_t dx = 0; dx < dstW; ++dx, index += n, weight += n) {
    __m256i sum2 = _mm256_setzero_si256();
    int k = 0;
    for (; k + 2 <= n; k += 2) {
      const __m128i px = _mm_unpacklo_epi64(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rgba + static_cast<size_t>(index[k]) * 4)),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rgba + static_cast<size_t>(index[k + 1]) * 4)));
      const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(px));
      const __m256 w = _mm256_setr_m128(_mm_set1_ps(weight[k]), _mm_set1_ps(weight[k + 1]));
      sum2 = _mm256_add_epi32(sum2, _mm256_cvtps_epi32(_mm256_mul_ps(v, w)));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sum2), _mm256_extracti128_si256(sum2, 1));
    if (k < n) {
      const __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rgba + static_cast<size_t>(index[k]) * 4));
      const __m128 v = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(px));
      sum = _mm_add_epi32(sum, _mm_cvtps_epi32(_mm_mul_ps(v, _mm_set1_ps(weight[k]))));
    }
    _mm_storeu_ps(out + static_cast<size_t>(dx) * 4, _mm_cvtepi32_ps(Cap(sum)));
  }
}

// The runs the plan allows: the middle taps 8 samples at a time, the last load
// masked to the run's end; the three accumulators take the chunks in turn, so that
// together they hold 24 consecutive samples (8 pixels) and fold by channel.
// Every other pixel goes the SSE2 way.
KELDORA_AVX2 void HorizontalRgb8Avx2(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW, const Rgb8Plan& plan,
                                     float* out) {
  const int n = taps.n;
  const int32_t* index = taps.index.data();
  int32_t dx = 0;
  if (plan.avx2Pixels > 0) {
    const int samples = (n - 2) * 3;
    const int chunks = (samples + 7) / 8;
    const int lastLanes = samples - (chunks - 1) * 8;  // 1..8
    const __m256i lastMask = _mm256_cmpgt_epi32(_mm256_set1_epi32(lastLanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 m = _mm256_set1_ps(plan.middle256);
    const __m128 cap = _mm_set1_ps(65535.0f);
    const size_t lastOffset = static_cast<size_t>(n - 1) * 3;
    const float* edge = plan.edge256.data();
    for (; dx < plan.avx2Pixels; ++dx, index += n, edge += 8) {
      const uint8_t* p = rgb + static_cast<size_t>(index[0]) * 3;
      const uint8_t* q = p + 3;
      // a0 takes the next chunk; after each, the roles turn.
      __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0;
      for (int c = 0; c + 1 < chunks; ++c, q += 8) {
        const __m256i t = _mm256_add_epi32(a0, Terms8(q, m));
        a0 = a1;
        a1 = a2;
        a2 = t;
      }
      {
        const __m256i t = _mm256_add_epi32(a0, _mm256_and_si256(Terms8(q, m), lastMask));
        a0 = a1;
        a1 = a2;
        a2 = t;
      }
      // Chunk c went into the accumulator now in position (c - chunks) mod 3.
      __m256i c0, c1, c2;
      switch (chunks % 3) {
        case 0: c0 = a0, c1 = a1, c2 = a2; break;
        case 1: c0 = a2, c1 = a0, c2 = a1; break;
        default: c0 = a1, c1 = a2, c2 = a0; break;
      }
      // Samples 0-3, 4-7 | 8-11, 12-15 | 16-19, 20-23: pair those 12 apart.
      const __m128i s0 = _mm_add_epi32(_mm256_castsi256_si128(c0), _mm256_extracti128_si256(c1, 1));
      const __m128i s1 = _mm_add_epi32(_mm256_extracti128_si256(c0, 1), _mm256_castsi256_si128(c2));
      const __m128i s2 = _mm_add_epi32(_mm256_castsi256_si128(c1), _mm256_extracti128_si256(c2, 1));
      const __m128i sum = _mm_add_epi32(FoldChannels(s0, s1, s2), Edges(p, p + lastOffset, edge));
      // Sums stay far below 2^24, so the float conversion is exact and min caps them.
      float* o = out + static_cast<size_t>(dx) * 4;
      _mm_storeu_ps(o, _mm_min_ps(_mm_cvtepi32_ps(sum), cap));
      o[3] = plan.alpha[dx];
    }
  }
  HorizontalRgb8Sse2Rest(rgb, taps, dx, dstW, plan, out);
}

// Sixteen values at a time, as the SSE2 loop does eight.
KELDORA_AVX2 void VerticalAvx2(const float* h, float weight, uint16_t* out, size_t count) {
  const __m256 w = _mm256_set1_ps(weight);
  const __m256i bias = _mm256_set1_epi32(32768);
  const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i lo = _mm256_sub_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(h + i), w)), bias);
    const __m256i hi = _mm256_sub_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(h + i + 8), w)), bias);
    // The pack works within 128-bit halves: put the four quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i terms = _mm256_xor_si256(packed, flip);
    __m256i* o = reinterpret_cast<__m256i*>(out + i);
    _mm256_storeu_si256(o, _mm256_adds_epu16(_mm256_loadu_si256(o), terms));
  }
  VerticalSse2(h + i, weight, out + i, count - i);
}

}  // namespace keldora::resample

#endif  // KELDORA_RESAMPLE_X86
