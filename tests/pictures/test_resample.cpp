// The resampler against values worked out by hand, the streaming accumulation
// against a plain two-pass reference summed in tap order, and the loops of every
// instruction set against the scalar ones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pictures/Resample.h"
#include "pictures/ResampleKernels.h"

namespace keldora {
namespace {

Picture Make(int w, int h, const std::vector<uint16_t>& values) {  // one value for all four channels
  Picture p;
  AllocatePicture(p, w, h, ConversionContext{1u << 30});
  for (size_t i = 0; i < values.size(); ++i)
    for (int c = 0; c < 4; ++c) p.pixels[i * 4 + c] = values[i];
  return p;
}

Picture Scale(const Picture& source, int w, int h) {
  Picture target;
  AllocatePicture(target, w, h, ConversionContext{1u << 30});
  DrawScaled(target, 0, 0, w, h, source);
  return target;
}

std::vector<uint16_t> Channel(const Picture& p, int c) {
  std::vector<uint16_t> v;
  for (size_t i = 0; i < p.pixels.size() / 4; ++i) v.push_back(p.pixels[i * 4 + c]);
  return v;
}

TEST(Resample, CopyKeepsEveryChannelIncludingAlpha) {
  Picture source;
  AllocatePicture(source, 3, 2, ConversionContext{1u << 20});
  for (size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = static_cast<uint16_t>(i * 2731 + 7);
  EXPECT_EQ(Scale(source, 3, 2).pixels, source.pixels);
}

// Each row: source size and values, destination size, the expected destination values.
struct HandCase {
  const char* what;
  int srcW, srcH;
  std::vector<uint16_t> values;
  int dstW, dstH;
  std::vector<uint16_t> expected;
};

class ResampleByHand : public testing::TestWithParam<HandCase> {};

TEST_P(ResampleByHand, MatchesWorkedValues) {
  const HandCase& c = GetParam();
  Picture out = Scale(Make(c.srcW, c.srcH, c.values), c.dstW, c.dstH);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(Channel(out, ch), c.expected) << c.what << ", channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResampleByHand,
    testing::Values(
        // Halving: weights 1/2 and 1/2, each half rounded on its own (ties to even):
        // 1,1 -> 0 + 0; 3,3 -> 2 + 2; 5,7 -> 2 + 4.
        HandCase{"halving across", 6, 1, {1, 1, 3, 3, 5, 7}, 3, 1, {0, 4, 6}},
        HandCase{"halving down", 1, 6, {1, 1, 3, 3, 5, 7}, 1, 3, {0, 4, 6}},
        // 5 -> 2: F = 2.5, n = 3; weights 0.4 0.4 0.2 on pixels 0..2 and 0.2 0.4 0.4 on 2..4.
        // 1*0.4 -> 0, 3*0.4 -> 1, 5*0.2 -> 1 gives 2 (the exact area mean is 2.6);
        // 5*0.2 -> 1, 7*0.4 -> 3, 9*0.4 -> 4 gives 8 (exact 7.4).
        HandCase{"5 to 2 across", 5, 1, {1, 3, 5, 7, 9}, 2, 1, {2, 8}},
        HandCase{"5 to 2 down", 1, 5, {1, 3, 5, 7, 9}, 1, 2, {2, 8}},
        // A single column is repeated across; down, 4 -> 2 halves: 0 + 2 and 2 + 4.
        HandCase{"1 x N", 1, 4, {1, 3, 5, 7}, 3, 2, {2, 2, 2, 6, 6, 6}},
        // Enlarging 2 -> 4: F = 1/4, p = 1/8, 3/8, 5/8, 7/8, all from pixel 0; x = (1 - p) / 2 and
        // m = P0 + x^2 (P2 + x P3) give weights 0.60377336 0.72918022 0.82626683 0.88136125
        // for pixel 0 and the rest for pixel 1. 1000, 3000: 604 + 1189, 729 + 812, 826 + 521, 881 + 356.
        HandCase{"enlarge across", 2, 1, {1000, 3000}, 4, 1, {1793, 1541, 1347, 1237}},
        HandCase{"enlarge down", 1, 2, {1000, 3000}, 1, 4, {1793, 1541, 1347, 1237}},
        // 41157 * 0.60377336 is 24849.49999 exactly but 24849.5 in single precision,
        // which ties to the even 24850.
        HandCase{"single-precision product", 2, 1, {41157, 0}, 4, 1, {24850, 30011, 34007, 36274}},
        // 65535 halves to 32767.5 -> 32768 twice: 65536 is capped, in both passes.
        HandCase{"cap", 2, 2, {65535, 65535, 65535, 65535}, 1, 1, {65535}},
        // A 1 x 1 picture fills any rectangle.
        HandCase{"single pixel", 1, 1, {4242}, 3, 2, {4242, 4242, 4242, 4242, 4242, 4242}}));

TEST(Resample, ReductionWeightsAreAreaShares) {
  AxisTaps t = ComputeAxisTaps(5, 2);
  ASSERT_EQ(t.n, 3);
  EXPECT_EQ(t.index, (std::vector<int32_t>{0, 1, 2, 2, 3, 4}));
  EXPECT_EQ(t.weight, (std::vector<float>{0.4f, 0.4f, 0.2f, 0.2f, 0.4f, 0.4f}));
  // A big reduction takes n = ceil(old / new) taps and its weights add up to 1.
  AxisTaps big = ComputeAxisTaps(4000, 180);
  ASSERT_EQ(big.n, 23);
  for (int i = 0; i < 180; ++i) {
    double sum = 0;
    for (int k = 0; k < big.n; ++k) sum += big.weight[i * big.n + k];
    EXPECT_NEAR(sum, 1.0, 1e-5) << i;
    EXPECT_LT(big.index[i * big.n + big.n - 1], 4000);
  }
}

TEST(Resample, FourHundredEightyHalvesInBothDirections) {
  // 2 x 2 blocks: red 1 1 / 3 5 -> rows 0 and 4 -> 0 + 2; green 3 everywhere -> 4 then 2 + 2;
  // blue 65535 -> capped; alpha 1 -> 0.
  Picture source;
  AllocatePicture(source, 480, 480, ConversionContext{1u << 30});
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 480; ++x) {
      uint16_t* px = source.Row(y) + x * 4;
      px[0] = y % 2 == 0 ? 1 : (x % 2 == 0 ? 3 : 5);
      px[1] = 3;
      px[2] = 65535;
      px[3] = 1;
    }
  Picture out = Scale(source, 240, 240);
  for (size_t i = 0; i < out.pixels.size() / 4; ++i) {
    ASSERT_EQ(out.pixels[i * 4 + 0], 2) << i;
    ASSERT_EQ(out.pixels[i * 4 + 1], 4) << i;
    ASSERT_EQ(out.pixels[i * 4 + 2], 65535) << i;
    ASSERT_EQ(out.pixels[i * 4 + 3], 0) << i;
  }
}

TEST(Resample, EveryTermRoundsLikeLrintf) {
  // Row r holds channel value r in pixel 0; each output is then one product rounded.
  Picture source;
  AllocatePicture(source, 2, 65536, ConversionContext{1u << 30});
  for (int r = 0; r < 65536; ++r)
    for (int c = 0; c < 4; ++c) source.Row(r)[c] = static_cast<uint16_t>(r);
  Picture out = Scale(source, 4, 65536);
  const AxisTaps t = ComputeAxisTaps(2, 4);
  for (int r = 0; r < 65536; ++r)
    for (int dx = 0; dx < 4; ++dx)
      ASSERT_EQ(out.Row(r)[dx * 4], lrintf(static_cast<float>(r) * t.weight[dx * 2])) << r << " " << dx;
}

TEST(Resample, DrawsOnlyInsideTheTargetAndKeepsTheRest) {
  Picture target = Make(4, 4, std::vector<uint16_t>(16, 9));
  Picture source = Make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10});
  DrawScaled(target, -1, 2, 3, 3, source);
  EXPECT_EQ(Channel(target, 0), (std::vector<uint16_t>{9, 9, 9, 9, 9, 9, 9, 9, 2, 3, 9, 9, 5, 6, 9, 9}));
  Picture untouched = target;
  DrawScaled(target, 0, 0, 0, 4, source);
  DrawScaled(target, 0, 0, 4, -1, source);
  DrawScaled(target, 0, 0, 4, 4, Picture{});
  DrawScaled(target, 10, 10, 4, 4, source);
  EXPECT_EQ(target.pixels, untouched.pixels);
}

// Two passes over whole pictures, each sum taken in tap order with the cap after
// every addition: the definition the streaming accumulation must equal.
Picture Reference(const Picture& s, int w, int h) {
  const AxisTaps th = ComputeAxisTaps(s.width, w), tv = ComputeAxisTaps(s.height, h);
  auto sum = [](const AxisTaps& t, int i, auto&& value) {
    int32_t acc = 0;
    for (int k = 0; k < t.n; ++k)
      acc = std::min<int32_t>(65535, acc + lrintf(static_cast<float>(value(t.index[i * t.n + k])) * t.weight[i * t.n + k]));
    return static_cast<uint16_t>(acc);
  };
  std::vector<uint16_t> horizontal(static_cast<size_t>(w) * s.height * 4);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        horizontal[(static_cast<size_t>(y) * w + x) * 4 + c] = sum(th, x, [&](int sx) { return s.Row(y)[sx * 4 + c]; });
  Picture out;
  AllocatePicture(out, w, h, ConversionContext{1u << 30});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        out.Row(y)[x * 4 + c] = sum(tv, y, [&](int sy) { return horizontal[(static_cast<size_t>(sy) * w + x) * 4 + c]; });
  return out;
}

using resample::Isa;

// Each instruction set's loops, forced; one the CPU lacks is skipped, and says so.
class ResampleIsa : public testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!resample::Supported(GetParam())) GTEST_SKIP() << resample::Name(GetParam()) << " is not run by this CPU";
  }
};

std::string IsaName(const testing::TestParamInfo<Isa>& info) {
  switch (info.param) {
    case Isa::kScalar: return "Scalar";
    case Isa::kSse2: return "Sse2";
    case Isa::kAvx2: return "Avx2";
    case Isa::kAvx512: return "Avx512";
  }
  return "Unknown";
}

uint32_t Next(uint32_t& state) { return (state = state * 1664525u + 1013904223u) >> 8; }

Picture Scale(const Picture& source, int w, int h, Isa isa) {
  StreamingResampler r(source.width, source.height, w, h, isa);
  for (int32_t y = 0; y < source.height; ++y) r.PushRow(source.Row(y));
  Picture out;
  AllocatePicture(out, w, h, ConversionContext{1u << 30});
  for (int32_t y = 0; y < h; ++y) std::copy(r.Row(y), r.Row(y) + static_cast<size_t>(w) * 4, out.Row(y));
  return out;
}

TEST_P(ResampleIsa, StreamedRowsEqualTheTwoPassDefinition) {
  Picture source;
  AllocatePicture(source, 37, 23, ConversionContext{1u << 20});
  uint32_t state = 5;
  for (auto& v : source.pixels) v = static_cast<uint16_t>((state = state * 1664525u + 1013904223u) >> 16);
  const int sizes[][2] = {{11, 7}, {50, 40}, {37, 5}, {8, 23}, {80, 3}, {1, 1}, {240, 148}, {6, 4}, {2, 2}};
  for (auto [w, h] : sizes) {
    EXPECT_EQ(Scale(source, w, h, GetParam()).pixels, Reference(source, w, h).pixels) << w << " x " << h;
  }
}

// Source and destination widths that give every tap count from 1 to 26 and every
// remainder of the vector bodies, with the last pixels read at the row's end.
std::vector<std::pair<int32_t, int32_t>> Widths() {
  std::vector<std::pair<int32_t, int32_t>> pairs = {{6000, 240}, {2560, 240}, {1920, 240}, {5, 5}, {1, 9}};
  for (int32_t src : {2, 3, 4, 7, 11, 19, 31, 47, 64, 83, 129, 255, 333, 511, 1000})
    for (int32_t dst : {1, 2, 3, 5, 7, 10, 16, 33, 50})
      pairs.emplace_back(src, dst);
  return pairs;
}

// Taps as ComputeAxisTaps makes them, and one set whose weights pass 1 (so sums
// reach the cap) with every other product a tie: 128.5 * v for the middle taps.
std::vector<AxisTaps> TapSets(int32_t srcW, int32_t dstW) {
  std::vector<AxisTaps> sets = {ComputeAxisTaps(srcW, dstW)};
  if (srcW >= 3 * dstW) {
    AxisTaps t = sets[0];
    for (size_t i = 0; i < t.weight.size(); ++i)
      t.weight[i] = i % t.n == 0 ? 0.75f : i % t.n == static_cast<size_t>(t.n - 1) ? 0.125f : 0.501953125f;
    sets.push_back(t);
  }
  return sets;
}

TEST_P(ResampleIsa, EightBitRowsMatchTheScalarLoop) {
  const resample::Kernels& k = resample::KernelsFor(GetParam());
  uint32_t state = 11;
  for (auto [srcW, dstW] : Widths()) {
    for (const AxisTaps& taps : TapSets(srcW, dstW)) {
      const resample::Rgb8Plan plan = resample::PlanRgb8(taps, srcW);
      // Exactly the row's bytes, so that a read past the end shows under the sanitizers.
      std::vector<uint8_t> rgb(static_cast<size_t>(srcW) * 3);
      for (auto& v : rgb) v = Next(state) % 4 == 0 ? 255 : static_cast<uint8_t>(Next(state));
      std::vector<float> want(static_cast<size_t>(dstW) * 4), got(want.size(), -1.0f);
      resample::HorizontalRgb8Scalar(rgb.data(), taps, dstW, plan, want.data());
      k.rgb8(rgb.data(), taps, dstW, plan, got.data());
      ASSERT_EQ(got, want) << srcW << " -> " << dstW << ", " << taps.n << " taps, weight " << taps.weight[0];
    }
  }
}

TEST_P(ResampleIsa, SixteenBitRowsMatchTheScalarLoop) {
  const resample::Kernels& k = resample::KernelsFor(GetParam());
  uint32_t state = 13;
  for (auto [srcW, dstW] : Widths()) {
    for (const AxisTaps& taps : TapSets(srcW, dstW)) {
      std::vector<uint16_t> rgba(static_cast<size_t>(srcW) * 4);
      for (auto& v : rgba) v = Next(state) % 4 == 0 ? 65535 : static_cast<uint16_t>(Next(state));
      std::vector<float> want(static_cast<size_t>(dstW) * 4), got(want.size(), -1.0f);
      resample::HorizontalRgba16Scalar(rgba.data(), taps, dstW, want.data());
      k.rgba16(rgba.data(), taps, dstW, got.data());
      ASSERT_EQ(got, want) << srcW << " -> " << dstW << ", " << taps.n << " taps";
    }
  }
}

TEST_P(ResampleIsa, VerticalSumsMatchTheScalarLoop) {
  const resample::Kernels& k = resample::KernelsFor(GetParam());
  uint32_t state = 17;
  // Weights with ties (odd values times 0.5), tiny and random ones; sums near the cap.
  for (float weight : {1.0f, 0.5f, 0.3333333f, 0.001f, 0.7310586f}) {
    for (size_t count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 960}) {
      std::vector<float> h(count);
      std::vector<uint16_t> want(count);
      for (size_t i = 0; i < count; ++i) {
        h[i] = static_cast<float>(i % 5 == 0 ? 65535 : Next(state) % 65536);
        want[i] = static_cast<uint16_t>(i % 3 == 0 ? 65535 - Next(state) % 64 : Next(state) % 65536);
      }
      std::vector<uint16_t> got = want;
      resample::VerticalScalar(h.data(), weight, want.data(), count);
      k.vertical(h.data(), weight, got.data(), count);
      ASSERT_EQ(got, want) << "weight " << weight << ", " << count << " values";
    }
  }
}

TEST_P(ResampleIsa, EightBitRowsCountAsTimes256WithOpaqueAlpha) {
  const int w = 29, h = 17;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + i / 7);
  Picture wide;
  AllocatePicture(wide, w, h, ConversionContext{1u << 20});
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    for (int c = 0; c < 3; ++c) wide.pixels[i * 4 + c] = static_cast<uint16_t>(rgb[i * 3 + c] * 256);
    wide.pixels[i * 4 + 3] = 65535;
  }
  for (auto [dw, dh] : {std::pair{9, 5}, std::pair{60, 33}, std::pair{2, 3}}) {
    StreamingResampler r(w, h, dw, dh, GetParam());
    for (int y = 0; y < h; ++y) {
      EXPECT_FALSE(r.Complete());
      r.PushRowRgb8(&rgb[static_cast<size_t>(y) * w * 3]);
    }
    ASSERT_TRUE(r.Complete());
    Picture expected = Scale(wide, dw, dh, GetParam());
    for (int y = 0; y < dh; ++y)
      EXPECT_TRUE(std::equal(r.Row(y), r.Row(y) + dw * 4, expected.Row(y))) << dw << " x " << dh << " row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, ResampleIsa, testing::Values(Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512),
                         IsaName);

}  // namespace
}  // namespace keldora
