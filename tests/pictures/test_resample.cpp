// The resampler against values worked out by hand, and the streaming
// accumulation against a plain two-pass reference summed in tap order.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pictures/Resample.h"

namespace keldora {
namespace {

Picture Make(int w, int h, const std::vector<uint16_t>& values) {  // one value for all four channels
  Picture p;
  AllocatePicture(p, w, h, PictureLimits{1u << 30});
  for (size_t i = 0; i < values.size(); ++i)
    for (int c = 0; c < 4; ++c) p.pixels[i * 4 + c] = values[i];
  return p;
}

Picture Scale(const Picture& source, int w, int h) {
  Picture target;
  AllocatePicture(target, w, h, PictureLimits{1u << 30});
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
  AllocatePicture(source, 3, 2, PictureLimits{1u << 20});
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
  AllocatePicture(source, 480, 480, PictureLimits{1u << 30});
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
  AllocatePicture(source, 2, 65536, PictureLimits{1u << 30});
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
  AllocatePicture(out, w, h, PictureLimits{1u << 30});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        out.Row(y)[x * 4 + c] = sum(tv, y, [&](int sy) { return horizontal[(static_cast<size_t>(sy) * w + x) * 4 + c]; });
  return out;
}

TEST(Resample, StreamedRowsEqualTheTwoPassDefinition) {
  Picture source;
  AllocatePicture(source, 37, 23, PictureLimits{1u << 20});
  uint32_t state = 5;
  for (auto& v : source.pixels) v = static_cast<uint16_t>((state = state * 1664525u + 1013904223u) >> 16);
  const int sizes[][2] = {{11, 7}, {50, 40}, {37, 5}, {8, 23}, {80, 3}, {1, 1}, {240, 148}};
  for (auto [w, h] : sizes) {
    EXPECT_EQ(Scale(source, w, h).pixels, Reference(source, w, h).pixels) << w << " x " << h;
  }
}

TEST(Resample, EightBitRowsCountAsTimes256WithOpaqueAlpha) {
  const int w = 29, h = 17;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + i / 7);
  Picture wide;
  AllocatePicture(wide, w, h, PictureLimits{1u << 20});
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    for (int c = 0; c < 3; ++c) wide.pixels[i * 4 + c] = static_cast<uint16_t>(rgb[i * 3 + c] * 256);
    wide.pixels[i * 4 + 3] = 65535;
  }
  for (auto [dw, dh] : {std::pair{9, 5}, std::pair{60, 33}}) {
    StreamingResampler r(w, h, dw, dh);
    for (int y = 0; y < h; ++y) {
      EXPECT_FALSE(r.Complete());
      r.PushRowRgb8(&rgb[static_cast<size_t>(y) * w * 3]);
    }
    ASSERT_TRUE(r.Complete());
    Picture expected = Scale(wide, dw, dh);
    for (int y = 0; y < dh; ++y)
      EXPECT_TRUE(std::equal(r.Row(y), r.Row(y) + dw * 4, expected.Row(y))) << dw << " x " << dh << " row " << y;
  }
}

}  // namespace
}  // namespace keldora
