// Picture conversion against the in-process JPEG codec limit, one thread.
//   bench_convert [--repeat N] [--out DIR] FILE.jpg...
// The outputs go to a fresh folder in DIR (default: the temporary folder; a tmpfs
// such as /dev/shm keeps the disk out of the figures).
// For each picture, best of N runs of:
//   (a) decode alone, our decoder settings
//   (b) decode + full-size encode at 90: nothing can be faster than this
//   (b') the same with the file read and the copy written, as any converter must
//   (c) ConvertPicture (rows fed to both encoders as they are decoded)
//   (d) the picture read whole, then drawn and encoded (the tests' ConvertWhole)
// Times are this thread's CPU time (user + system), best of N. Compare ratios from
// one run only: absolute times move with the machine's load.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/AtomicFile.h"
#include "pictures/ConvertPicture.h"
#include "pictures/JpegDecoder.h"
#include "pictures/JpegEncoder.h"
#include "pictures/PictureFormats.h"

#include "PictureSupport.h"
#include "ThreadClock.h"

using namespace keldora;

namespace {

double Seconds(auto&& f) {
  const double t0 = ThreadSeconds();
  f();
  return ThreadSeconds() - t0;
}

std::string Slurp(const std::filesystem::path& p) {
  std::string s;
  if (FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

bool Same(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string x = Slurp(a);
  return !x.empty() && x == Slurp(b);
}

size_t sink = 0;  // keeps the codec work observable

// One decoded row, 16 bytes past a 32-byte boundary as the converter keeps its rows:
// libjpeg-turbo writes a row starting on such a boundary past the cache, and the
// encoder would fetch it back from memory, a slower floor than the codec's own.
class Row {
 public:
  explicit Row(size_t bytes) : storage_(bytes + 32) {}
  uint8_t* data() {
    const auto at = reinterpret_cast<uintptr_t>(storage_.data());
    return storage_.data() + ((16 - at) & 31);
  }

 private:
  std::vector<uint8_t> storage_;
};

[[gnu::noinline]] void DecodeOnly(ByteSpan data) {
  JpegDecoder d(data);
  d.Start();
  Row row(static_cast<size_t>(d.Width()) * 3);
  for (int32_t y = 0; y < d.Height(); ++y) d.ReadRow(row.data());
  sink += row.data()[0];
}

[[gnu::noinline]] void DecodeEncode(ByteSpan data) {
  JpegDecoder d(data);
  d.Start();
  JpegEncoder e(d.Width(), d.Height(), 90);
  Row row(static_cast<size_t>(d.Width()) * 3);
  for (int32_t y = 0; y < d.Height(); ++y) {
    d.ReadRow(row.data());
    e.WriteRow(row.data());
  }
  sink += e.Finish().size();
}

// (b) as a converter must do it: the file read, and the copy written to its folder.
[[gnu::noinline]] void DecodeEncodeFiles(const std::string& file, const std::string& into) {
  const PictureFile data = ReadPictureFile(file);
  JpegDecoder d(data);
  d.Start();
  JpegEncoder e(d.Width(), d.Height(), 90);
  Row row(static_cast<size_t>(d.Width()) * 3);
  for (int32_t y = 0; y < d.Height(); ++y) {
    d.ReadRow(row.data());
    e.WriteRow(row.data());
  }
  WriteFileAtomically(into, e.Finish());
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::filesystem::path outRoot = std::filesystem::temp_directory_path();
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--out" && i + 1 < argc) outRoot = argv[++i];
    else files.push_back(a);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_convert [--repeat N] [--out DIR] FILE.jpg...\n");
    return 2;
  }
  const std::filesystem::path out = outRoot / ("bench_convert." + std::to_string(getpid()));
  std::filesystem::create_directories(out);

  double total[5] = {0, 0, 0, 0, 0};
  double megapixels = 0;
  std::printf("%-28s %5s %9s %9s %9s %9s %9s %6s %6s %6s\n", "picture", "MP", "(a) dec", "(b) d+e", "(b') +io",
              "(c) ours", "(d) gen", "c/b", "c/b'", "d/b");
  for (const std::string& file : files) {
    const PictureFile data = ReadPictureFile(file);
    double mp = 0;
    {
      JpegDecoder d(data);
      mp = static_cast<double>(d.Width()) * d.Height() / 1e6;
    }
    double best[5] = {1e30, 1e30, 1e30, 1e30, 1e30};
    bool ok = true;
    for (int r = 0; r < repeat; ++r) {
      best[0] = std::min(best[0], Seconds([&] { DecodeOnly(data); }));
      best[1] = std::min(best[1], Seconds([&] { DecodeEncode(data); }));
      best[4] = std::min(best[4], Seconds([&] { DecodeEncodeFiles(file, (out / "e.jpg").string()); }));
      // (c) and (d) read the file themselves, as a build does (from the page cache here).
      best[2] = std::min(best[2], Seconds([&] { ok &= ConvertPicture(file, out.string(), "c").written; }));
      best[3] = std::min(best[3], Seconds([&] { ok &= testsupport::ConvertWhole(file, out.string(), "d"); }));
    }
    const bool same = ok && Same(out / "c.jpg", out / "d.jpg") &&
                      Same(out / "tmb_c.jpg", out / "tmb_d.jpg");
    for (int k = 0; k < 5; ++k) total[k] += best[k];
    megapixels += mp;
    std::printf("%-28s %5.1f %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms %6.3f %6.3f %6.3f%s\n",
                std::filesystem::path(file).filename().string().substr(0, 28).c_str(), mp, best[0] * 1e3,
                best[1] * 1e3, best[4] * 1e3, best[2] * 1e3, best[3] * 1e3, best[2] / best[1], best[2] / best[4],
                best[3] / best[1], same ? "" : "  OUTPUTS DIFFER");
  }
  std::printf("%-28s %5.1f %7.0fms %7.0fms %7.0fms %7.0fms %7.0fms %6.3f %6.3f %6.3f\n", "total", megapixels,
              total[0] * 1e3, total[1] * 1e3, total[4] * 1e3, total[2] * 1e3, total[3] * 1e3, total[2] / total[1],
              total[2] / total[4], total[3] / total[1]);
  std::printf("%zu pictures, %.1f megapixels, best of %d runs each (thread CPU time); (c)/(b) = %.3f, (c)/(b') = %.3f\n",
              files.size(), megapixels, repeat, total[2] / total[1], total[2] / total[4]);
  std::filesystem::remove_all(out);
  return sink == 0 ? 1 : 0;
}
