// The resampler's loops for CPUs with AVX-512 (F, BW and VL), compiled as such one
// function at a time. Same rule as the scalar loops: each product a single multiply,
// rounded to the nearest integer with ties to even; only the order of the integer
// sums differs. Masked loads stop at the bytes a pixel reads, never past them.
#include "pictures/ResampleKernels.h"

#if KELDORA_RESAMPLE_X86

#include <immintrin.h>

// g++ 12 warns about the deliberately undefined vectors inside its own AVX-512 intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define KELDORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

namespace keldora::resample {

namespace {

// Five pixels (15 bytes, as many as `bytes` allows) as samples in lanes 0-14, times
// w, each product rounded; lane 15 is zero. (w holds 256 * the weights: float(v) *
// 256w is the same real product as float(v * 256) * w, so it rounds the same.)
KELDORA_AVX512 inline __m512i Terms5(const uint8_t* p, __mmask16 bytes, __m512 w) {
  const __m512i v = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(bytes, p));
  return _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(v), w));
}

// The same for a chunk followed by at least one more byte of the run: a plain load
// (masked loads are slow on some CPUs), its 16th byte dropped.
KELDORA_AVX512 inline __m512i Terms5Inside(const uint8_t* p, __m512 w) {
  const __m512i v = _mm512_maskz_cvtepu8_epi32(0x7FFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(v), w));
}

}  // namespace

// All n taps of a destination pixel as one run of consecutive pixels, five at a
// time: the first tap's lanes weighted by its own weight, the last tap's by its
// own, the rest by the shared middle weight. Every other pixel goes the SSE2 way.
KELDORA_AVX512 void HorizontalRgb8Avx512(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW,
                                         const Rgb8Plan& plan, float* out) {
  const int n = taps.n;
  const int32_t* index = taps.index.data();
  int32_t dx = 0;
  if (plan.consecutive > 0) {
    const int chunks = (n + 4) / 5;
    const int lastPixels = n - (chunks - 1) * 5;  // 1..5
    const __mmask16 lastBytes = static_cast<__mmask16>((1u << (lastPixels * 3)) - 1);
    const __mmask16 lastTap = static_cast<__mmask16>(7u << ((lastPixels - 1) * 3));
    const __mmask16 firstTap = 0x7;
    const __m512 m = _mm512_set1_ps(plan.middle256);
    // Pixels 0-3 of a chunk's sums into the four 128-bit lanes (lane 15 is zero);
    // pixel 4 is lanes 12-15 as they stand.
    const __m512i gather = _mm512_setr_epi32(0, 1, 2, 15, 3, 4, 5, 15, 6, 7, 8, 15, 9, 10, 11, 15);
    const __m128 cap = _mm_set1_ps(65535.0f);
    const size_t chunkBytes = 15;
    const float* edge = plan.edge256.data();
    for (; dx < plan.consecutive; ++dx, index += n, edge += 8) {
      const uint8_t* p = rgb + static_cast<size_t>(index[0]) * 3;
      const __m512 first = _mm512_mask_broadcastss_ps(m, firstTap, _mm_load_ss(edge));
      __m512i acc;
      if (chunks == 1) {
        acc = Terms5(p, lastBytes, _mm512_mask_broadcastss_ps(first, lastTap, _mm_load_ss(edge + 4)));
      } else {
        acc = Terms5Inside(p, first);
        const uint8_t* q = p + chunkBytes;
        for (int c = 1; c + 1 < chunks; ++c, q += chunkBytes) acc = _mm512_add_epi32(acc, Terms5Inside(q, m));
        acc = _mm512_add_epi32(acc, Terms5(q, lastBytes, _mm512_mask_broadcastss_ps(m, lastTap, _mm_load_ss(edge + 4))));
      }
      const __m512i byPixel = _mm512_permutexvar_epi32(gather, acc);
      const __m256i half = _mm256_add_epi32(_mm512_castsi512_si256(byPixel), _mm512_extracti64x4_epi64(byPixel, 1));
      const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1)),
                                        _mm512_extracti32x4_epi32(acc, 3));
      // Sums stay far below 2^24, so the float conversion is exact and min caps them.
      float* o = out + static_cast<size_t>(dx) * 4;
      _mm_storeu_ps(o, _mm_min_ps(_mm_cvtepi32_ps(sum), cap));
      o[3] = plan.alpha[dx];
    }
  }
  HorizontalRgb8Sse2Rest(rgb, taps, dx, dstW, plan, out);
}

// Thirty-two values at a time, the last ones masked: the rounded terms (0..65535)
// narrowed to 16 bits, then a saturating add caps the sums at 65535.
KELDORA_AVX512 void VerticalAvx512(const float* h, float weight, uint16_t* out, size_t count) {
  const __m512 w = _mm512_set1_ps(weight);
  for (size_t i = 0; i < count; i += 32) {
    const size_t left = count - i;
    const __mmask32 lanes = left >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((1u << left) - 1);
    const __mmask16 lo = static_cast<__mmask16>(lanes), hi = static_cast<__mmask16>(lanes >> 16);
    const __m512i a = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_maskz_loadu_ps(lo, h + i), w));
    const __m512i b = _mm512_cvtps_epi32(_mm512_mul_ps(left > 16 ? _mm512_maskz_loadu_ps(hi, h + i + 16) : _mm512_setzero_ps(), w));
    const __m512i terms = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtusepi32_epi16(a)), _mm512_cvtusepi32_epi16(b), 1);
    const __m512i sum = _mm512_adds_epu16(_mm512_maskz_loadu_epi16(lanes, out + i), terms);
    _mm512_mask_storeu_epi16(out + i, lanes, sum);
  }
}

}  // namespace keldora::resample

#endif  // KELDORA_RESAMPLE_X86
