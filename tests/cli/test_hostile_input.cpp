// The command line against inputs meant to hang it, to make it spend memory or time that
// the picture does not justify, and against signals part-way through a build. Each build
// runs as a watched child: a regression is killed and fails the test rather than taking
// the machine with it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::TempDir;
using testsupport::WatchedRun;
using testsupport::WriteFile;

namespace {

constexpr uint64_t kMiB = 1u << 20;
// What one small build may take, with room for the sanitizers' own bookkeeping.
constexpr uint64_t kSmallBuildRss = 300 * kMiB;

void Put(std::string& s, size_t at, uint64_t v, int n, bool bigEndian = false) {
  if (s.size() < at + n) s.resize(at + n, '\0');
  for (int i = 0; i < n; ++i) s[at + i] = static_cast<char>(v >> (8 * (bigEndian ? n - 1 - i : i)));
}

// A w x h 24-bit BMP, grey levels by column.
std::string Bmp(int w, int h) {
  const size_t rowBytes = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  std::string bmp = "BM";
  Put(bmp, 2, 54 + rowBytes * h, 4);
  Put(bmp, 10, 54, 4);
  Put(bmp, 14, 40, 4);
  Put(bmp, 18, w, 4);
  Put(bmp, 22, h, 4);
  Put(bmp, 26, 1, 2);
  Put(bmp, 28, 24, 2);
  bmp.resize(54, '\0');
  for (int y = 0; y < h; ++y) {
    std::string row(rowBytes, '\0');
    for (int x = 0; x < w; ++x) row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = static_cast<char>(x * 2);
    bmp += row;
  }
  return bmp;
}

std::string ExportOf(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& p : paths) text += "\"" + p + "\",\"caption\"\n";
  return text;
}

WatchedRun Build(const TempDir& tmp, const std::vector<std::string>& paths, uint64_t maxRss, double maxSeconds) {
  WriteFile(tmp / "export.txt", ExportOf(paths));
  return testsupport::RunWatched({KELDORA_CLI, tmp / "export.txt", tmp / "out", "--jobs", "1"}, maxRss, maxSeconds);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// A FIFO with no writer would block an ordinary open for ever; devices, sockets and
// folders are no pictures either. Each fails at once with the usual line, and the real
// picture after them is converted.
TEST(HostileInput, SpecialFilesFailWithoutBlocking) {
  TempDir tmp;
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((tmp / "fifo.jpg").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((tmp / "folder.png").c_str(), 0700), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = tmp / "socket.gif";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  WriteFile(tmp / "real.bmp", Bmp(40, 30));

  const std::vector<std::string> special = {tmp / "fifo", tmp / "fifo.jpg", tmp / "folder.png", sockPath,
                                            "/dev/zero", "/dev/null.bmp"};
  std::vector<std::string> paths = special;
  paths.push_back(tmp / "real.bmp");
  const WatchedRun r = Build(tmp, paths, kSmallBuildRss, 20);
  close(sock);
  ASSERT_EQ(r.stopped, "") << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Count(r.out, "...failed to open the file"), special.size()) << r.out;
  EXPECT_TRUE(testsupport::FileExists(tmp / "out/tmb_real.jpg")) << r.out;
}

// The bytes of a picture file are mapped, not copied: an 8 GiB file (sparse) that holds
// a 100 x 100 BMP costs what the BMP costs.
TEST(HostileInput, AHugeFileCostsOnlyWhatIsDecoded) {
  TempDir tmp;
  WriteFile(tmp / "huge.bmp", Bmp(100, 100));
  ASSERT_EQ(truncate((tmp / "huge.bmp").c_str(), off_t{8} << 30), 0);
  const WatchedRun r = Build(tmp, {tmp / "huge.bmp"}, kSmallBuildRss, 30);
  ASSERT_EQ(r.stopped, "") << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Count(r.out, "...failed to open the file"), 0u) << r.out;
  EXPECT_TRUE(testsupport::FileExists(tmp / "out/tmb_huge.jpg")) << r.out;
  EXPECT_LT(r.peakRssKb * 1024, static_cast<long>(kSmallBuildRss));
}
