// The resampler's inner loops, each as portable scalar code and, on x86-64, as
// SSE2 (part of the baseline), AVX2 and AVX-512 (chosen at run time). All give
// identical results: every product is a single-precision multiply (never fused
// with the addition) rounded to the nearest integer with ties to even, which the
// float-to-integer conversions do in the default MXCSR mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pictures/Resample.h"

namespace keldora::resample {

// One source row through the horizontal taps into dstW pixels of 4 floats
// (integers 0..65535): out[dx*4 + c] = min(sum over k of round(in * weight), 65535).
//
// 16-bit RGBA input, all four channels computed.
void HorizontalRgba16Scalar(const uint16_t* rgba, const AxisTaps& taps, int32_t dstW, float* out);
// Packed 8-bit RGB input, each sample counting as v * 256: what the taps make of it,
// worked out once per axis.
struct Rgb8Plan {
  // Alpha is opaque on every row, so its horizontal result is the same for all rows.
  std::vector<float> alpha;
  // The first `wideLoads` destination pixels read no tap of the last source pixel
  // (SSE2 loads four bytes per pixel there).
  int32_t wideLoads = 0;
  // A reduction weights every tap but the first and the last by the same m, so
  // those terms depend on the sample alone: middle[v] = round(v * 256 * m).
  // run[dx] says that dx's taps 1 .. n-2 are consecutive pixels weighted so.
  std::vector<int32_t> middle;
  std::vector<uint8_t> run;
  // SSE2: the first `fastPixels` destination pixels are runs whose n taps are
  // consecutive pixels short of the last, and whose middle taps can be read in whole
  // 16-byte loads without passing the end of the row. For them, middle256 = 256 * m.
  int32_t fastPixels = 0;
  float middle256 = 0.0f;
  // The first `consecutive` destination pixels read n consecutive pixels, taps
  // 1 .. n-2 weighted by the same m (AVX-512's masked loads never pass the row's end).
  // For each of them edge256 holds 256 * the first and the last weight, four times
  // each, as the SSE2 and AVX2 loops multiply them.
  int32_t consecutive = 0;
  std::vector<float> edge256;
  // The same pixels as AVX-512 reads them: one 16-byte entry each, so that two
  // neighbours' entries are one load and their alphas drop into place in the output.
  struct Run {
    int32_t first;  // the first source pixel
    float first256, last256, alpha;
  };
  static_assert(sizeof(Run) == 16);
  std::vector<Run> runs;
  // AVX2: the first `avx2Pixels` of those are runs whose middle taps can be read 8
  // bytes at a time, and the first and the last 4 bytes at a time, inside the row.
  int32_t avx2Pixels = 0;
};
Rgb8Plan PlanRgb8(const AxisTaps& taps, int32_t srcW);

void HorizontalRgb8Scalar(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW, const Rgb8Plan& plan, float* out);
// out[i] = min(out[i] + round(h[i] * weight), 65535) for count values.
void VerticalScalar(const float* h, float weight, uint16_t* out, size_t count);

#if defined(__SSE2__) && defined(__x86_64__)
#define KELDORA_RESAMPLE_X86 1
void HorizontalRgba16Sse2(const uint16_t* rgba, const AxisTaps& taps, int32_t dstW, float* out);
void HorizontalRgb8Sse2(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW, const Rgb8Plan& plan, float* out);
// Destination pixels from..dstW-1 only, by the general route (no fast pixels).
void HorizontalRgb8Sse2Rest(const uint8_t* rgb, const AxisTaps& taps, int32_t from, int32_t dstW,
                            const Rgb8Plan& plan, float* out);
void VerticalSse2(const float* h, float weight, uint16_t* out, size_t count);

// Compiled for their instruction set function by function; call them only where
// Supported() says the CPU has it.
void HorizontalRgba16Avx2(const uint16_t* rgba, const AxisTaps& taps, int32_t dstW, float* out);
void HorizontalRgb8Avx2(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW, const Rgb8Plan& plan, float* out);
void VerticalAvx2(const float* h, float weight, uint16_t* out, size_t count);

// (16-bit rows, read from the whole-picture route only, take the AVX2 loop.)
void HorizontalRgb8Avx512(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW, const Rgb8Plan& plan, float* out);
void VerticalAvx512(const float* h, float weight, uint16_t* out, size_t count);
#endif

// One instruction set's loops.
struct Kernels {
  void (*rgba16)(const uint16_t* rgba, const AxisTaps& taps, int32_t dstW, float* out);
  void (*rgb8)(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW, const Rgb8Plan& plan, float* out);
  void (*vertical)(const float* h, float weight, uint16_t* out, size_t count);
};
const Kernels& KernelsFor(Isa isa);

}  // namespace keldora::resample
