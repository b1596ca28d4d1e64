// The thumbnail resampler alone, on the 8-bit rows a JPEG conversion feeds it.
//   bench_resample [--repeat N] [WxH...]   (default: 6000x4000 2560x1600 1920x1080)
// Each source size is reduced to its 240-pixel thumbnail rectangle. A few rows are
// made up once (a gradient with noise, like a photograph's) and pushed in turn, hot
// in the cache as a decoder's last row is, so only the resampler is timed, with the loops of every instruction set
// this CPU runs (the last column is the one conversions use); every one's rows are
// compared with the scalar loops'.
// Best of N runs, this thread's CPU time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pictures/Resample.h"
#include "pictures/ThumbnailGeometry.h"

#include "ThreadClock.h"

using namespace keldora;

int main(int argc, char** argv) {
  int repeat = 5;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    int w = 0, h = 0;
    if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else if (std::sscanf(a.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) sizes.emplace_back(w, h);
    else {
      std::fprintf(stderr, "usage: bench_resample [--repeat N] [WxH...]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {{6000, 4000}, {2560, 1600}, {1920, 1080}};

  using resample::Isa;
  std::vector<Isa> isas;
  for (Isa isa : {Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512})
    if (resample::Supported(isa)) isas.push_back(isa);
  unsigned checksum = 0;  // keeps the work observable
  std::printf("%-11s %-9s", "source", "thumbnail");
  for (Isa isa : isas) std::printf(" %9s ms", resample::Name(isa));
  std::printf("   ns / pixel (%s)\n", resample::Name(resample::Best()));
  for (auto [w, h] : sizes) {
    const ThumbnailRect rect = *PlaceInThumbnail(w, h);
    constexpr int32_t kRows = 4;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * kRows * 3);
    uint32_t state = 1;
    for (int32_t y = 0; y < kRows; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          state = state * 1664525u + 1013904223u;
          const int v = (x * 160 / w + y * 20 + c * 7) + static_cast<int>(state >> 28);
          rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(std::min(v, 255));
        }
    std::printf("%5dx%-5d %3dx%-5d", w, h, rect.w, rect.h);
    double best = 1e30;
    std::vector<uint16_t> scalar;
    bool same = true;
    for (Isa isa : isas) {
      best = 1e30;
      for (int r = 0; r < repeat; ++r) {
        const double t0 = ThreadSeconds();
        StreamingResampler resampler(w, h, rect.w, rect.h, isa);
        for (int32_t y = 0; y < h; ++y) resampler.PushRowRgb8(&rgb[static_cast<size_t>(y % kRows) * w * 3]);
        best = std::min(best, ThreadSeconds() - t0);
        checksum += resampler.Row(rect.h / 2)[rect.w * 2];
        const std::vector<uint16_t> rows(resampler.Row(0), resampler.Row(0) + static_cast<size_t>(rect.w) * rect.h * 4);
        if (isa == Isa::kScalar) scalar = rows;
        else same = same && rows == scalar;
      }
      std::printf(" %12.2f", best * 1e3);
    }
    std::printf(" %12.3f%s\n", best * 1e9 / (static_cast<double>(w) * h), same ? "" : "  OUTPUTS DIFFER");
    if (!same) checksum = 0;
  }
  std::printf("best of %d runs each (thread CPU time); checksum %u\n", repeat, checksum);
  return checksum == 0 ? 1 : 0;
}
