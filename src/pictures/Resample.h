// Separable resampling of a whole picture into a rectangle: per-axis taps and
// weights computed once, source rows taken one at a time from the top.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pictures/Picture.h"

namespace keldora {

namespace resample {
struct Rgb8Plan;
struct Kernels;

// The resampler's inner loops come in one version per instruction set; all give the
// same results. The best one the CPU runs is chosen when a resampler is made.
enum class Isa { kScalar, kSse2, kAvx2, kAvx512 };
// Built into this program and run by this CPU.
bool Supported(Isa isa);
Isa Best();
const char* Name(Isa isa);
}  // namespace resample

// The taps of one axis: destination index i reads the n source pixels
// index[i*n + k] (already clamped to the last pixel) with weight[i*n + k].
struct AxisTaps {
  int n = 0;
  std::vector<int32_t> index;
  std::vector<float> weight;
};

// old -> new along one axis (both >= 1): copy, area-averaging reduction,
// single-pixel repeat or two-tap cubic enlargement.
AxisTaps ComputeAxisTaps(int32_t oldSize, int32_t newSize);

// Resamples a srcW x srcH picture to dstW x dstH (all >= 1) as its rows arrive.
// Rows no destination row needs are skipped without work. Once all source rows
// are pushed, Row(dy) holds destination row dy (RGBA, 16 bits a channel).
class StreamingResampler {
 public:
  StreamingResampler(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH);
  // With the inner loops of the given instruction set, which must be Supported().
  StreamingResampler(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, resample::Isa isa);

  // The next source row: srcW pixels of red, green, blue, alpha.
  void PushRow(const uint16_t* rgba);
  // The next source row as packed 8-bit RGB; samples count as v * 256, alpha as 65535.
  void PushRowRgb8(const uint8_t* rgb);
  // The same row counting as v * 257, alpha as 65535: exactly what PushRow gives for the
  // row widened as a Picture holds 8-bit samples.
  void PushRowRgb8As257(const uint8_t* rgb);

  bool Complete() const { return nextRow_ == srcH_; }
  int32_t Width() const { return dstW_; }
  int32_t Height() const { return dstH_; }
  const uint16_t* Row(int32_t dy) const { return out_.data() + static_cast<size_t>(dy) * dstW_ * 4; }

 private:
  bool RowNeeded() const;
  void AccumulateVertical();  // hrow_ into every destination row that reads this source row

  int32_t srcW_, srcH_, dstW_, dstH_;
  AxisTaps h_;
  // For source row r, the (destination row, weight) pairs of every vertical tap that reads it,
  // at [firstUse_[r], firstUse_[r + 1]).
  std::vector<int32_t> firstUse_;
  std::vector<int32_t> useRow_;
  std::vector<float> useWeight_;

  int32_t nextRow_ = 0;
  const resample::Kernels* kernels_;
  std::shared_ptr<const resample::Rgb8Plan> rgb8_;  // the horizontal taps applied to 8-bit rows
  std::vector<uint16_t> wide_;  // a row widened for PushRowRgb8As257
  std::vector<float> hrow_;    // the current row's horizontal result (integers 0..65535), 4 channels
  std::vector<uint16_t> out_;  // destination rows, summed so far
};

// Resamples the whole source into target's rectangle (x, y, w, h); target pixels
// inside it are replaced, the rest kept; positions outside the target are skipped.
// Nothing is drawn when w < 1, h < 1 or the source is empty.
void DrawScaled(Picture& target, int x, int y, int w, int h, const Picture& source);

}  // namespace keldora
