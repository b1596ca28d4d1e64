// The real clips of the video corpus (../shared/corpus-video), judged by its README: valid
// clips give an upright poster of the listed size, from the reader and through the
// converter, in under 10 s of processor time and within the frame's memory at 8 bytes a
// pixel plus 64 MiB (measured in a child process, so the test program's own pages do not
// count); the crafted one fails with a one-line reason.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VideoFixtures.h"
#include "pictures/ConvertPicture.h"
#include "pictures/readers/Readers.h"

namespace fs = std::filesystem;

namespace {

struct Row {
  std::string path, size, colour, rotation, expect;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.path; }

// The table rows of the README's "## <folder>" sections.
std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const testsupport::CorpusRow& r : testsupport::CorpusReadmeRows(testsupport::VideoCorpusDir())) {
    const std::vector<std::string>& c = r.cells;
    if (c.size() < 10) continue;
    rows.push_back({r.path, c[3], c[5], c[6], c[8]});
  }
  return rows;
}

// A field of /proc/self/status in kilobytes (VmRSS, VmHWM).
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

class VideoCorpus : public ::testing::TestWithParam<Row> {};

TEST_P(VideoCorpus, BehavesAsListed) {
  const Row& r = GetParam();
  const std::string path = testsupport::VideoCorpusDir() + "/" + r.path;
  ASSERT_TRUE(fs::exists(path)) << "listed but missing";
  if (r.expect == "FAIL") {
    try {
      videotest::Poster(path);
      ADD_FAILURE() << "decoded a file listed to fail";
    } catch (const keldora::PictureError& e) {
      const std::string why = e.what();
      EXPECT_FALSE(why.empty());
      EXPECT_EQ(std::string::npos, why.find('\n')) << why;
    }
  } else {
    ASSERT_EQ("load", r.expect);
    keldora::VideoPoster poster = videotest::Poster(path);
    EXPECT_EQ(r.size, std::to_string(poster.picture.width) + "x" + std::to_string(poster.picture.height));
    ASSERT_EQ("none", r.rotation);
    EXPECT_EQ(1, poster.orientation);
    // Primaries are the colour column's last field; the wide ones carry a profile.
    const std::string primaries = r.colour.substr(r.colour.rfind('/') + 2, r.colour.find(' ', r.colour.rfind('/') + 2) -
                                                                              r.colour.rfind('/') - 2);
    keldora::ApplyVideoColour(poster);
    const bool wide = primaries != "bt709" && primaries != "unknown" && primaries != "bt470bg" &&
                      primaries != "smpte170m" && primaries != "bt470m";
    EXPECT_EQ(wide, !poster.picture.iccProfile.empty()) << primaries;
  }

  // The converter as a build calls it: the same outcome, the poster as its full-size JPEG.
  {
    testsupport::TempDir out;
    const keldora::ConvertResult converted = keldora::ConvertPicture(path, out.path(), "p", keldora::ConversionContext::Default());
    if (r.expect == "FAIL") {
      EXPECT_FALSE(converted.written);
      EXPECT_TRUE(converted.reason.starts_with("Video: ")) << converted.reason;
    } else {
      ASSERT_TRUE(converted.written) << converted.reason;
      EXPECT_TRUE(converted.decoder.starts_with("Video libavformat ")) << converted.decoder;
      const std::string jpeg = testsupport::ReadFile(out / "p.jpg");
      const keldora::OpenedPicture opened = keldora::OpenJpeg(
          {keldora::ByteSpan(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size())}, keldora::ConversionContext::Default());
      EXPECT_EQ(r.size, std::to_string(opened.header.width) + "x" + std::to_string(opened.header.height));
    }
  }

  // Peak memory and processor time of the decode alone, in a child (the machine's load
  // moves wall time); the sanitizers' shadow memory would count too.
  if (testsupport::kAddressSanitizer) return;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's peak starts at what it has now; its growth comes back in MiB as the exit code.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long base = StatusKb("VmRSS");
    try {
      videotest::Poster(path);
    } catch (...) {
    }
    const long peak = StatusKb("VmHWM");
    _exit(base < 0 || peak < 0 ? 255 : static_cast<int>(std::min(254L, (peak - base) / 1024)));
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(pid, wait4(pid, &status, 0, &usage));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(255, WEXITSTATUS(status)) << "no /proc/self/status";
  // The frame at 8 bytes a pixel (the listed size; none for a refused file) plus 64 MiB.
  const size_t x = r.size.find('x');
  const long pixels = x == std::string::npos ? 0 : std::stol(r.size.substr(0, x)) * std::stol(r.size.substr(x + 1));
  const long allowMib = pixels * 8 / (1 << 20) + 64;
  EXPECT_LT(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec, 10) << "seconds of processor time";
  EXPECT_LT(WEXITSTATUS(status), allowMib) << "MiB at the peak";
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoCorpus, ::testing::ValuesIn(Rows()), [](const auto& info) {
  std::string n = info.param.path;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VideoCorpus);

}  // namespace
