#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "TestSupport.h"
#include "pictures/ConvertPicture.h"
#include "pictures/JpegEncoder.h"
#include "pictures/MemoryBudget.h"
#include "pictures/Picture.h"

using namespace keldora;
using testsupport::WriteFile;

namespace {

// The state letter of one of this process's threads ('S' while it sleeps), or '?' once it is gone.
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), {}};
  const size_t name = stat.rfind(')');  // the name in brackets may hold anything
  return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

}  // namespace

TEST(MemoryBudget, SecondConversionWaitsUntilTheFirstGivesBack) {
  MemoryBudget budget(100);
  std::atomic<pid_t> secondTid{0};
  std::atomic<bool> secondHolds{false};
  std::thread second;
  {
    MemoryTicket first(&budget);
    first.Charge(80);
    first.Charge(50);  // a holder grows without waiting, even past the budget
    EXPECT_EQ(first.Held(), 130u);
    second = std::thread([&] {
      MemoryTicket t(&budget);
      secondTid = gettid();
      t.Charge(40);
      secondHolds = true;
    });
    // Once its id is out, the second thread can only fall asleep inside its charge; so
    // either it sleeps there, or the budget let it through. No timing is involved.
    while (!secondHolds && (secondTid == 0 || ThreadState(secondTid) != 'S')) std::this_thread::yield();
    EXPECT_FALSE(secondHolds.load()) << "the second charge did not wait for the first to give back";
  }
  second.join();
  EXPECT_TRUE(secondHolds.load());
}

TEST(MemoryBudget, PictureLargerThanTheBudgetStillGoesAlone) {
  MemoryBudget budget(64);
  MemoryTicket ticket(&budget);
  ConversionContext limits{1 << 20};
  limits.ticket = &ticket;
  Picture p;
  AllocatePicture(p, 10, 10, limits);  // 800 bytes: more than the whole budget, nothing else held
  EXPECT_EQ(ticket.Held(), 800u);
}

namespace {

// A w x h picture of noise, so that its JPEG streams are about as large as they get.
Picture Noise(int w, int h) {
  Picture p;
  AllocatePicture(p, w, h, ConversionContext::Default());
  uint32_t state = 7;
  for (size_t i = 0; i < p.pixels.size(); ++i)
    p.pixels[i] = i % 4 == 3 ? 0xFFFF : static_cast<uint16_t>((state = state * 1103515245u + 12345u) >> 16);
  return p;
}

uint64_t Written(const std::string& dir) {
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) bytes += e.file_size();
  return bytes;
}

}  // namespace

// A conversion charges its encoders' buffers before they are taken, and the limit holds
// them: the charge covers at least the streams they wrote besides what the picture
// itself takes, for a JPEG fed as it is decoded and for a BMP decoded whole, and both
// are refused one byte under the bound every picture is held to.
TEST(MemoryBudget, ConversionsChargeTheirEncoders) {
  testsupport::TempDir in;
  const Picture noise = Noise(900, 700);
  WriteFile(in / "noise.jpg", EncodeJpeg(noise, 95));
  const std::string bmp = in / "noise.bmp";
  ASSERT_EQ(testsupport::Shell("/usr/bin/djpeg -bmp -outfile '" + bmp + "' '" + in / "noise.jpg" + "'"), 0);
  const uint64_t pixels = uint64_t{900} * 700;
  struct Case {
    const char* what;
    std::string file;
    uint64_t pictureShare;  // what the decoded picture itself is charged
  };
  for (const Case& c : std::vector<Case>{{"JPEG", in / "noise.jpg", 0}, {"BMP", bmp, pixels * 8}}) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir out;
    MemoryBudget budget(uint64_t{1} << 40);
    uint64_t charged = 0;
    {
      MemoryTicket ticket(&budget);
      ConversionContext limits = ConversionContext::Default();
      limits.ticket = &ticket;
      ASSERT_TRUE(ConvertPicture(c.file, out.path(), "s", limits));
      charged = ticket.Held();
    }
    EXPECT_GE(charged, c.pictureShare + Written(out.path()));
    if (c.pictureShare > 0) {
      EXPECT_GT(charged, pixels * 8);
    }
    // Every route refuses at the same bound: the picture's 8 bytes a pixel with a row
    // and both encoders' buffers, whatever it really holds.
    const uint64_t limit = pixels * 8 + 900 * 3 + JpegEncoder::HeldBytes(900, 700) +
                           JpegEncoder::HeldBytes(240, 240) + 240 * 240 * 3;
    testsupport::TempDir refused;
    EXPECT_FALSE(ConvertPicture(c.file, refused.path(), "s", ConversionContext{limit - 1}));
    EXPECT_TRUE(testsupport::ListDir(refused.path()).empty());
    EXPECT_TRUE(ConvertPicture(c.file, refused.path(), "s", ConversionContext{limit}));
  }
}
