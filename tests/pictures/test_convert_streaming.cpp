// The converter, which feeds rows as they are decoded, against the picture read whole and
// drawn (testsupport::ConvertWhole): for every kind of JPEG, and for the pictures readers
// hand over as decoded 8-bit rows, the outcome, the files written and every byte of them
// must be the same.
// Also the resampler's SSE2 loops against their scalar versions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

#include <jpeglib.h>

#include "JpegTestTools.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/ConvertPicture.h"
#include "pictures/JpegEncoder.h"
#include "pictures/ResampleKernels.h"

namespace keldora {
namespace {

using jpegtest::Rgb8;
using testsupport::Installed;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A CMYK gradient stored as CMYK or YCCK, with or without the Adobe marker.
std::string InkJpeg(int w, int h, J_COLOR_SPACE stored, bool adobe) {
  return jpegtest::CmykJpeg(w, h, stored, adobe, 85, [&](int y, uint8_t* row) {
    for (int x = 0; x < w; ++x) {
      row[x * 4 + 0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
      row[x * 4 + 1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
      row[x * 4 + 2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
      row[x * 4 + 3] = static_cast<uint8_t>((x ^ y) * 3);
    }
  });
}

// Outcome and every output byte, or the names of the files when none were written.
struct Result {
  bool ok;
  std::vector<std::string> files;
  std::vector<std::string> bytes;
};

Result Convert(bool streaming, const std::string& source, const TempDir& out, const std::string& stem,
               const ConversionContext& limits = ConversionContext::Default()) {
  std::filesystem::remove_all(out / stem);
  std::filesystem::create_directory(out / stem);
  const std::string dir = out / stem;
  Result r;
  r.ok = streaming ? ConvertPicture(source, dir, stem, limits).written
                   : testsupport::ConvertWhole(source, dir, stem, limits);
  r.files = ListDir(dir);
  for (const std::string& f : r.files) r.bytes.push_back(ReadFile(dir + "/" + f));
  return r;
}

// Converts `source` both ways; `expectOk` is what both must return.
void ExpectSameBothWays(const std::string& what, const std::string& source, const TempDir& out, bool expectOk = true) {
  SCOPED_TRACE(what);
  const Result generic = Convert(false, source, out, "generic");
  const Result streaming = Convert(true, source, out, "streaming");
  EXPECT_EQ(generic.ok, expectOk);
  EXPECT_EQ(streaming.ok, generic.ok);
  auto rename = [](std::vector<std::string> files) {
    for (std::string& f : files) f = f.starts_with("tmb_") ? "tmb" : "full";
    return files;
  };
  ASSERT_EQ(rename(streaming.files), rename(generic.files));
  for (size_t i = 0; i < generic.bytes.size(); ++i)
    EXPECT_TRUE(streaming.bytes[i] == generic.bytes[i]) << generic.files[i] << " differs";
}

class StreamingConversion : public testing::Test {
 protected:
  TempDir in, out;

  std::string Cjpeg(const Rgb8& p, const std::string& name, const std::vector<std::string>& options) {
    WriteFile(in / "src.ppm", jpegtest::PpmBytes(p));
    std::vector<std::string> argv{"/usr/bin/cjpeg", "-quality", "88"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(in / "src.ppm");
    WriteFile(in / name, jpegtest::Tool(argv));
    return in / name;
  }
};

TEST_F(StreamingConversion, EveryKindOfJpegGivesTheSameBytes) {
  struct Case {
    const char* what;
    int w, h;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"4:2:0 reduced", 641, 427, {}},
      {"4:2:0 odd, portrait", 211, 333, {}},
      {"4:4:4", 500, 301, {"-sample", "1x1"}},
      {"4:2:2", 301, 500, {"-sample", "2x1"}},
      {"greyscale", 403, 250, {"-grayscale"}},
      {"progressive", 720, 480, {"-progressive"}},
      {"restart markers", 390, 260, {"-restart", "1"}},
      {"enlarged", 37, 23, {}},
      {"square", 240, 240, {}},
      {"one column", 1, 97, {}},
      {"one row", 97, 1, {}},
      {"one pixel", 1, 1, {}},
      {"too flat to draw", 1000, 3, {}},
      {"near-tie height", 1920, 964, {"-sample", "1x1"}},
  };
  for (const Case& c : cases) {
    const std::string file = Cjpeg(jpegtest::Pattern(c.w, c.h, static_cast<uint32_t>(c.w + c.h)), "pic.jpg", c.options);
    ExpectSameBothWays(c.what, file, out);
  }
}

TEST_F(StreamingConversion, InkJpegsGiveTheSameBytes) {
  for (auto [space, adobe] : {std::pair{JCS_CMYK, true}, std::pair{JCS_CMYK, false}, std::pair{JCS_YCCK, true}}) {
    WriteFile(in / "ink.jpg", InkJpeg(353, 161, space, adobe));
    ExpectSameBothWays(std::string(space == JCS_YCCK ? "YCCK" : "CMYK") + (adobe ? " Adobe" : ""), in / "ink.jpg", out);
  }
}

TEST_F(StreamingConversion, EveryExifOrientationGivesTheSameBytes) {
  // Sizes around the row strip and the subsampling blocks, both shapes.
  for (auto [w, h] : {std::pair{331, 203}, std::pair{203, 331}, std::pair{1, 37}, std::pair{37, 1}}) {
    const std::string stored = ReadFile(Cjpeg(jpegtest::Pattern(w, h, 5), "stored.jpg", {}));
    for (int o = 1; o <= 8; ++o) {
      WriteFile(in / "turned.jpg", jpegtest::WithExif(stored, o));
      ExpectSameBothWays(std::to_string(w) + "x" + std::to_string(h) + " orientation " + std::to_string(o),
                         in / "turned.jpg", out);
    }
  }
}

TEST_F(StreamingConversion, DamageAndUnknownNamesBehaveAlike) {
  const std::string good = ReadFile(Cjpeg(jpegtest::Pattern(400, 300, 9), "good.jpg", {}));
  // Cut in the middle of the scan: libjpeg only warns and fills in the rest.
  WriteFile(in / "cut.jpg", good.substr(0, good.size() / 2));
  ExpectSameBothWays("truncated scan", in / "cut.jpg", out);
  WriteFile(in / "header.jpg", good.substr(0, 120));
  ExpectSameBothWays("truncated header", in / "header.jpg", out, false);
  // Recognised by content, with no extension we know.
  WriteFile(in / "photo.data", good);
  ExpectSameBothWays("by content", in / "photo.data", out);
  WriteFile(in / "cut.data", good.substr(0, 120));
  ExpectSameBothWays("damaged, by content", in / "cut.data", out, false);
  // Over the memory limit: refused at the bound every picture is held to, the picture's 8
  // bytes a pixel with a row and both encoders' buffers, though a JPEG never holds that.
  const uint64_t bound = uint64_t{400} * 300 * 8 + 400 * 3 + JpegEncoder::HeldBytes(400, 300) +
                         JpegEncoder::HeldBytes(240, 240) + 240 * 240 * 3;
  TempDir limited;
  EXPECT_FALSE(ConvertPicture(in / "good.jpg", limited.path(), "s", ConversionContext{bound - 1}));
  EXPECT_TRUE(ListDir(limited.path()).empty());
  EXPECT_TRUE(ConvertPicture(in / "good.jpg", limited.path(), "s", ConversionContext{bound}));
}

TEST_F(StreamingConversion, WiderThanJpegAllowsIsRefusedAlike) {
  // libjpeg writes at most 65500 columns, so the frame header of a 65500-wide file
  // is patched to 65501 (the same number of blocks a row). The reader refuses it
  // as the writer would: no file at all, either way.
  std::string wide = ReadFile(Cjpeg(jpegtest::Pattern(65500, 2, 3), "wide.jpg", {"-grayscale"}));
  const size_t sof = wide.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // SOF0: length(2) precision(1) height(2) width(2).
  ASSERT_EQ(static_cast<uint8_t>(wide[sof + 7]) * 256 + static_cast<uint8_t>(wide[sof + 8]), 65500);
  wide[sof + 8] = static_cast<char>(0xDD);
  WriteFile(in / "wide.jpg", wide);
  ExpectSameBothWays("65501 wide", in / "wide.jpg", out, false);
  ExpectSameBothWays("65500 wide", Cjpeg(jpegtest::Pattern(65500, 2, 3), "w.jpg", {}), out);
}

TEST_F(StreamingConversion, CorpusJpegsGiveTheSameBytes) {
  const std::string corpus = testsupport::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no picture corpus beside this checkout";
  int seen = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!e.is_regular_file() || e.file_size() > 20'000'000) continue;
    std::string ext = e.path().extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".jpg" && ext != ".jpeg") continue;
    const Result generic = Convert(false, e.path().string(), out, "generic");
    const Result streaming = Convert(true, e.path().string(), out, "streaming");
    EXPECT_EQ(streaming.ok, generic.ok) << e.path();
    EXPECT_EQ(streaming.files.size(), generic.files.size()) << e.path();
    EXPECT_TRUE(streaming.bytes == generic.bytes) << e.path();
    ++seen;
  }
  EXPECT_GT(seen, 0) << "the corpus holds no JPEG files";
}

// ---- Pictures a reader hands over as decoded 8-bit rows ----

// Still, alpha, animated and turned WebP files, and 8-bit HEIC and AVIF with and without
// alpha (a 10-bit AVIF is widened whole either way), each larger than the thumbnail on
// one side only: both conversions write the same bytes.
TEST_F(StreamingConversion, WebpAndHeifRowsGiveTheSameBytes) {
  const std::string im = testsupport::ConvertTool();
  if (im.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  auto make = [&](const std::string& line) { ASSERT_EQ(testsupport::Shell(line + " >/dev/null 2>&1"), 0) << line; };
  const std::string src = in / "src.png", alpha = in / "alpha.png", frame2 = in / "frame2.png";
  make(im + " -size 301x203 gradient:orange-navy -fill lime -draw 'rectangle 20,30 120,90' -attenuate 0.4 +noise "
            "Gaussian -depth 8 '" + src + "'");
  make(im + " '" + src + "' -alpha set -channel A -fx 'i/w' -depth 8 '" + alpha + "'");
  make(im + " '" + src + "' -negate -depth 8 '" + frame2 + "'");
  std::vector<std::pair<std::string, std::string>> cases;  // what, file
  auto add = [&](const std::string& what, const std::string& name, const std::string& line) {
    make(line);
    cases.emplace_back(what, in / name);
  };
  if (Installed("/usr/bin/cwebp") && Installed("/usr/bin/webpmux") && Installed("/usr/bin/img2webp")) {
    add("lossy WebP", "lossy.webp", "cwebp -quiet -q 80 '" + src + "' -o '" + (in / "lossy.webp") + "'");
    add("lossy WebP with alpha", "la.webp", "cwebp -quiet -q 80 '" + alpha + "' -o '" + (in / "la.webp") + "'");
    add("lossless WebP with alpha", "ll.webp",
        "cwebp -quiet -lossless -exact '" + alpha + "' -o '" + (in / "ll.webp") + "'");
    add("animated WebP", "anim.webp",
        "img2webp -q 70 '" + alpha + "' -d 100 '" + frame2 + "' -o '" + (in / "anim.webp") + "'");
    for (int o = 2; o <= 8; ++o) {
      const std::string exif = in / ("exif" + std::to_string(o));
      WriteFile(exif, jpegtest::ExifBlock(o % 2 == 0, 3, static_cast<uint32_t>(o)).substr(6));
      const std::string name = "turned" + std::to_string(o) + ".webp";
      add("WebP with orientation " + std::to_string(o), name,
          "webpmux -set exif '" + exif + "' '" + (in / "lossy.webp") + "' -o '" + (in / name) + "'");
    }
  }
  if (Installed("/usr/bin/heif-enc")) {
    add("HEIC", "plain.heic", "heif-enc -q 70 '" + src + "' -o '" + (in / "plain.heic") + "'");
    add("HEIC with alpha", "alpha.heic", "heif-enc -q 70 '" + alpha + "' -o '" + (in / "alpha.heic") + "'");
  }
  if (Installed("/usr/bin/avifenc")) {
    add("AVIF with alpha", "alpha.avif", "avifenc -s 10 '" + alpha + "' '" + (in / "alpha.avif") + "'");
    add("10-bit AVIF", "deep.avif", "avifenc -s 10 -d 10 '" + src + "' '" + (in / "deep.avif") + "'");
  }
  if (cases.empty()) GTEST_SKIP() << "none of cwebp, heif-enc, avifenc is installed";
  for (const auto& [what, file] : cases) ExpectSameBothWays(what, file, out);
}

TEST_F(StreamingConversion, CorpusWebpAndHeifGiveTheSameBytes) {
  const std::string corpus = testsupport::ModernCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no modern picture corpus beside this checkout";
  // A limit of 1 GiB: the 200-megapixel HEIC and the 17000 x 17000 AVIF are refused alike
  // before they are decoded, and the rest take seconds.
  ConversionContext limits = ConversionContext::Default();
  limits.maxBytes = uint64_t{1} << 30;
  int seen = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!e.is_regular_file() || e.file_size() > 20'000'000) continue;
    std::string ext = e.path().extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".webp" && ext != ".heic" && ext != ".heif" && ext != ".avif") continue;
    const Result generic = Convert(false, e.path().string(), out, "generic", limits);
    const Result streaming = Convert(true, e.path().string(), out, "streaming", limits);
    EXPECT_EQ(streaming.ok, generic.ok) << e.path();
    EXPECT_EQ(streaming.files.size(), generic.files.size()) << e.path();
    EXPECT_TRUE(streaming.bytes == generic.bytes) << e.path();
    ++seen;
  }
  EXPECT_GT(seen, 0) << "the modern corpus holds no WebP, HEIF or AVIF files";
}

// ---- The SSE2 loops against the scalar ones ----

#if KELDORA_RESAMPLE_SSE2
// 8-bit rows straight from the rule: each tap's lrintf((float)(v * 256) * w), summed, capped.
std::vector<float> Rgb8ByRule(const std::vector<uint8_t>& rgb, const AxisTaps& taps, int32_t newW) {
  std::vector<float> out(static_cast<size_t>(newW) * 4);
  for (int32_t dx = 0; dx < newW; ++dx) {
    for (int c = 0; c < 4; ++c) {
      long sum = 0;
      for (int k = 0; k < taps.n; ++k) {
        const size_t tap = static_cast<size_t>(dx) * taps.n + k;
        const int v = c < 3 ? rgb[static_cast<size_t>(taps.index[tap]) * 3 + c] * 256 : 65535;
        sum = std::min(65535L, sum + lrintf(static_cast<float>(v) * taps.weight[tap]));
      }
      out[static_cast<size_t>(dx) * 4 + c] = static_cast<float>(sum);
    }
  }
  return out;
}

// Bytes that end right at an unreadable page, so a kernel reading past the row faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (size + page - 1) / page * page + page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    mprotect(base_ + mapped_ - page, page, PROT_NONE);
  }
  ~GuardedBytes() { munmap(base_, mapped_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  uint8_t* data() { return base_ + mapped_ - static_cast<size_t>(sysconf(_SC_PAGESIZE)) - size_; }

 private:
  size_t size_, mapped_;
  uint8_t* base_;
};

TEST(ResampleKernels, Sse2EqualsScalarBitForBit) {
  std::mt19937 random(7);
  // Copy, enlargements, reductions with 2, 3 and many taps, widths ending off a multiple of 8.
  std::vector<std::pair<int, int>> sizes = {{50, 50},   {101, 50}, {125, 50}, {6000, 240}, {17, 240},
                                            {1, 9},     {3, 1},    {479, 240}, {20000, 7}, {5640, 240}};
  // Every tap count from 2 to 40 (so every leftover of the four-pixel steps), on narrow and
  // wide targets: on narrow rows the fast loads would pass the row's end, so they must not be used.
  for (int newW : {1, 2, 5, 37, 240})
    for (int n = 2; n <= 40; ++n) sizes.emplace_back(newW * (n - 1) + 1 + static_cast<int>(random() % newW), newW);
  int fastRows = 0, mixedRows = 0;
  for (auto [oldW, newW] : sizes) {
    SCOPED_TRACE(std::to_string(oldW) + " -> " + std::to_string(newW));
    const AxisTaps taps = ComputeAxisTaps(oldW, newW);
    std::vector<uint16_t> rgba(static_cast<size_t>(oldW) * 4);
    std::vector<uint8_t> rgb(static_cast<size_t>(oldW) * 3);
    for (auto& v : rgba) v = static_cast<uint16_t>(random() % 4 == 0 ? 65535 : random());
    for (auto& v : rgb) v = static_cast<uint8_t>(random() % 4 == 0 ? 255 : random());
    GuardedBytes guarded(rgb.size());
    std::copy(rgb.begin(), rgb.end(), guarded.data());
    const resample::Rgb8Plan plan = resample::PlanRgb8(taps, oldW);
    fastRows += plan.fastPixels > 0;
    mixedRows += plan.fastPixels > 0 && plan.fastPixels < newW;
    std::vector<float> a(static_cast<size_t>(newW) * 4), b(a.size());
    resample::HorizontalRgba16Scalar(rgba.data(), taps, newW, a.data());
    resample::HorizontalRgba16Sse2(rgba.data(), taps, newW, b.data());
    EXPECT_EQ(a, b) << "16-bit RGBA";
    resample::HorizontalRgb8Scalar(rgb.data(), taps, newW, plan, a.data());
    resample::HorizontalRgb8Sse2(guarded.data(), taps, newW, plan, b.data());
    EXPECT_EQ(a, b) << "8-bit RGB";
    EXPECT_EQ(Rgb8ByRule(rgb, taps, newW), b) << "8-bit RGB against the rule";
    // The vertical step, including sums that reach the cap.
    std::vector<uint16_t> sa(a.size()), sb(a.size());
    for (size_t i = 0; i < sa.size(); ++i) sa[i] = sb[i] = static_cast<uint16_t>(random() % 3 == 0 ? 65000 : random() % 40000);
    for (float w : {0.5f, 0.0416666679f, 1.0f, 0.60377336f}) {
      resample::VerticalScalar(a.data(), w, sa.data(), sa.size());
      resample::VerticalSse2(a.data(), w, sb.data(), sb.size());
      EXPECT_EQ(sa, sb) << "vertical, weight " << w;
    }
  }
  // Both the vector run of middle taps and the per-tap fallback after it were exercised.
  EXPECT_GT(fastRows, 50);
  EXPECT_GT(mixedRows, 50);
}
#endif

}  // namespace
}  // namespace keldora
