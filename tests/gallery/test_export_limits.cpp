// The export is read up to a size limit, from regular files and from pipes alike; what
// never ends (devices) is refused at the open.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "gallery/ExportReader.h"

using keldora::LoadExportLines;
using testsupport::TempDir;

namespace {

// Writes `bytes` into the FIFO from another thread, as `<(...)` would.
std::thread FeedFifo(const std::string& path, std::string bytes) {
  return std::thread([path, bytes = std::move(bytes)] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;  // the reader gave up
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
}

}  // namespace

TEST(ExportLimits, AFileOrPipeBeyondTheLimitFailsToLoad) {
  std::signal(SIGPIPE, SIG_IGN);  // the reader stops reading a pipe that holds too much
  TempDir tmp;
  const std::string line = "\"a.jpg\",\"c\"\n";  // 12 bytes
  std::string text;
  for (int i = 0; i < 100; ++i) text += line;  // 1200 bytes
  testsupport::WriteFile(tmp / "export.txt", text);
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  for (const bool pipe : {false, true}) {
    for (const auto& [limit, loads] : {std::pair<uint64_t, bool>{1200, true}, {1199, false}, {100000, true}}) {
      const std::string path = pipe ? tmp / "fifo" : tmp / "export.txt";
      std::thread feeder = pipe ? FeedFifo(path, text) : std::thread();
      const auto lines = LoadExportLines(path, limit);
      if (feeder.joinable()) feeder.join();
      ASSERT_EQ(lines.has_value(), loads) << (pipe ? "pipe" : "file") << ", limit " << limit;
      if (loads) {
        EXPECT_EQ(lines->lines.size(), 100u);
      }
    }
  }
}

// A named pipe that no writer ever opens, or whose writer never writes, fails to load
// once the wait is over instead of holding the build; one whose writer comes a little
// after the build opened it is read whole.
TEST(ExportLimits, APipeWithoutDataFailsToLoadAfterTheWait) {
  TempDir tmp;
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(LoadExportLines(tmp / "fifo", keldora::DefaultExportLimit(), 100).has_value());

  std::thread stalled([&] {
    const int fd = ::open((tmp / "fifo").c_str(), O_WRONLY);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // connected, writing nothing
    if (fd >= 0) ::close(fd);
  });
  EXPECT_FALSE(LoadExportLines(tmp / "fifo", keldora::DefaultExportLimit(), 100).has_value());
  stalled.join();

  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FeedFifo(tmp / "fifo", "\"a.jpg\",\"c\"\n").join();
  });
  const auto lines = LoadExportLines(tmp / "fifo", keldora::DefaultExportLimit(), 5000);
  late.join();
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(lines->lines.size(), 1u);
}

TEST(ExportLimits, DevicesAndFoldersFailAtOnce) {
  TempDir tmp;
  for (const std::string path : {"/dev/zero", "/dev/urandom", "/dev/null", tmp.path().c_str()})
    EXPECT_FALSE(LoadExportLines(path).has_value()) << path;
}
