// The resampler's inner loops, each as portable scalar code and, on x86-64, as
// SSE2 (part of the baseline, so no run-time dispatch). Both give identical
// results: every product is a single-precision multiply rounded to the nearest
// integer with ties to even, which _mm_cvtps_epi32 does in the default MXCSR mode.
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
  // 16-byte loads without passing the end of the row. For them, middle256 = 256 * m
  // and edge256 holds 256 * the first and the last weight, four times each.
  int32_t fastPixels = 0;
  float middle256 = 0.0f;
  std::vector<float> edge256;
};
Rgb8Plan PlanRgb8(const AxisTaps& taps, int32_t srcW);

void HorizontalRgb8Scalar(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW, const Rgb8Plan& plan, float* out);
// out[i] = min(out[i] + round(h[i] * weight), 65535) for count values.
void VerticalScalar(const float* h, float weight, uint16_t* out, size_t count);

#if defined(__SSE2__)
#define KELDORA_RESAMPLE_SSE2 1
void HorizontalRgba16Sse2(const uint16_t* rgba, const AxisTaps& taps, int32_t dstW, float* out);
void HorizontalRgb8Sse2(const uint8_t* rgb, const AxisTaps& taps, int32_t dstW, const Rgb8Plan& plan, float* out);
void VerticalSse2(const float* h, float weight, uint16_t* out, size_t count);
#endif

}  // namespace keldora::resample
