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

// The chunks of n taps: how many, the bytes the last one reads and its last tap's lanes.
struct RunShape {
  int chunks;
  __mmask16 lastBytes, lastTap;
};

// One destination pixel's rounded products, its chunks summed: pixel j of a chunk
// in lanes 3j .. 3j+2, lane 15 zero. The first tap is weighted by run.first256, the
// last by run.last256, the others by m.
KELDORA_AVX512 inline __m512i RunTerms(const uint8_t* p, const RunShape& shape, const Rgb8Plan::Run& run, __m512 m) {
  constexpr size_t kChunkBytes = 15;
  const __m512 first = _mm512_mask_broadcastss_ps(m, 0x7, _mm_load_ss(&run.first256));
  if (shape.chunks == 1)
    return Terms5(p, shape.lastBytes, _mm512_mask_broadcastss_ps(first, shape.lastTap, _mm_load_ss(&run.last256)));
  __m512i acc = Terms5Inside(p, first);
  const uint8_t* q = p + kChunkBytes;
  for (int c = 1; c + 1 < shape.chunks; ++c, q += kChunkBytes) acc = _mm512_add_epi32(acc, Terms5Inside(q, m));
  const __m512 last = _mm512_mask_broadcastss_ps(m, shape.lastTap, _mm_load_ss(&run.last256));
  return _mm512_add_epi32(acc, Terms5(q, shape.lastBytes, last));
}

}  // namespace

// All n taps of a destination pixel as one run of consecutive pixels, five at a
// time: the first tap's lanes weighted by its own weight, the last tap's by its
// own, the rest by the shared middle weight. Two pixels share the folding of their
// chunk sums into red, green and blue, and one store. Every other pixel goes the
// SSE2 way.
KELDORA_AVX512 void HorizontalRgb8Avx512(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW,
                                         const Rgb8Plan& plan, float* out) {
  const int n = taps.n;
  const int32_t consecutive = plan.consecutive;
  int32_t dx = 0;
  if (consecutive > 0) {
    const int chunks = (n + 4) / 5;
    const int lastPixels = n - (chunks - 1) * 5;  // 1..5
    const RunShape shape{chunks, static_cast<__mmask16>((1u << (lastPixels * 3)) - 1),
                         static_cast<__mmask16>(7u << ((lastPixels - 1) * 3))};
    const __m512 m = _mm512_set1_ps(plan.middle256);
    const Rgb8Plan::Run* runs = plan.runs.data();
    // Chunk pixels 0, 1 | 2, 3 | 4 of pixel a and of pixel b into 128-bit lanes
    // [a, a, b, b], padded with a's lane 15 (zero).
    const __m512i pair01 = _mm512_setr_epi32(0, 1, 2, 15, 3, 4, 5, 15, 16, 17, 18, 15, 19, 20, 21, 15);
    const __m512i pair23 = _mm512_setr_epi32(6, 7, 8, 15, 9, 10, 11, 15, 22, 23, 24, 15, 25, 26, 27, 15);
    const __m512i pair4 = _mm512_setr_epi32(12, 13, 14, 15, 15, 15, 15, 15, 28, 29, 30, 15, 15, 15, 15, 15);
    // Sums stay far below 2^24, so the float conversions are exact and min caps them.
    const __m256 cap = _mm256_set1_ps(65535.0f);
    for (; dx + 2 <= consecutive; dx += 2) {
      const __m512i a = RunTerms(rgb + static_cast<size_t>(runs[dx].first) * 3, shape, runs[dx], m);
      const __m512i b = RunTerms(rgb + static_cast<size_t>(runs[dx + 1].first) * 3, shape, runs[dx + 1], m);
      const __m512i s = _mm512_add_epi32(_mm512_add_epi32(_mm512_permutex2var_epi32(a, pair01, b),
                                                          _mm512_permutex2var_epi32(a, pair23, b)),
                                         _mm512_permutex2var_epi32(a, pair4, b));
      // [a, a, b, b] to [a, b | a, b], then the halves added.
      const __m512i byHalf = _mm512_shuffle_i32x4(s, s, _MM_SHUFFLE(3, 1, 2, 0));
      const __m256i sum = _mm256_add_epi32(_mm512_castsi512_si256(byHalf), _mm512_extracti64x4_epi64(byHalf, 1));
      // The entries' last lanes are the two alphas.
      const __m256 entries = _mm256_loadu_ps(reinterpret_cast<const float*>(runs + dx));
      _mm256_storeu_ps(out + static_cast<size_t>(dx) * 4,
                       _mm256_blend_ps(_mm256_min_ps(_mm256_cvtepi32_ps(sum), cap), entries, 0x88));
    }
    if (dx < consecutive) {  // the odd one out, folded alone
      const __m512i a = RunTerms(rgb + static_cast<size_t>(runs[dx].first) * 3, shape, runs[dx], m);
      const __m512i s = _mm512_add_epi32(_mm512_add_epi32(_mm512_permutex2var_epi32(a, pair01, a),
                                                          _mm512_permutex2var_epi32(a, pair23, a)),
                                         _mm512_permutex2var_epi32(a, pair4, a));
      const __m128i sum = _mm_add_epi32(_mm512_castsi512_si128(s), _mm512_extracti32x4_epi32(s, 1));
      const __m128 entry = _mm_loadu_ps(reinterpret_cast<const float*>(runs + dx));
      _mm_storeu_ps(out + static_cast<size_t>(dx) * 4,
                    _mm_blend_ps(_mm_min_ps(_mm_cvtepi32_ps(sum), _mm256_castps256_ps128(cap)), entry, 0x8));
      ++dx;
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
