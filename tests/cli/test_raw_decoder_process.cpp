// The command line's RAW decoder process: found beside the program or in the libexec
// folder an installation puts it in, said to be missing otherwise, and never left running
// by a build that a signal stops or kills.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "DngWriter.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A copy of the command line in DIR/bin, so that it looks for its decoder beside it and in
// DIR/libexec/keldora-gallery-maker.
std::string CopyOfCli(const TempDir& dir) {
  fs::create_directories(dir / "bin");
  fs::copy_file(KELDORA_CLI, dir / "bin/keldora-gallery");
  return dir / "bin/keldora-gallery";
}

std::string ExportOf(const TempDir& dir, const std::string& picture, const std::string& bytes) {
  testsupport::WriteFile(dir / picture, bytes);
  testsupport::WriteFile(dir / "export.txt", "\"" + dir / picture + "\",\"\",\"\"\n");
  return dir / "export.txt";
}

// The pid of a child of `parent` with that command name (as the kernel cuts it to 15
// characters), or 0.
pid_t ChildNamed(pid_t parent, const std::string& comm) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && line.substr(open + 1, close - open - 1) == comm) return std::stoi(entry.path().filename());
  }
  return 0;
}

// Gone, or a zombie no one needs to wait for.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(RawDecoderProcess, IsFoundBesideTheProgramOrInItsLibexecFolderOrSaidMissing) {
  TempDir dir;
  const std::string cli = CopyOfCli(dir);
  testsupport::DngPicture sensor;
  sensor.width = 64;
  sensor.height = 48;
  sensor.cfa = testsupport::DngTestPattern(sensor.width, sensor.height);
  const std::string exportFile = ExportOf(dir, "shot.dng", testsupport::MakeDng(sensor));

  const testsupport::RunResult missing = testsupport::Run({cli, exportFile, dir / "out"});
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_EQ(missing.out, "Converting shot\n...failed to open the file\nCreating index.html\n");
  EXPECT_EQ(missing.err, "keldora-gallery: " + dir / "shot.dng" +
                             ": RAW: the decoder keldora-raw-decoder is missing (looked in " + dir / "bin" + " and " +
                             dir / "libexec/keldora-gallery-maker" + ")\n");

  for (const std::string folder : {"libexec/keldora-gallery-maker", "bin"}) {
    SCOPED_TRACE(folder);
    fs::create_directories(dir / folder);
    fs::copy_file(KELDORA_RAW_DECODER, dir / (folder + "/keldora-raw-decoder"));
    const testsupport::RunResult found = testsupport::Run({cli, exportFile, dir / "out"});
    EXPECT_EQ(found.exitCode, 0);
    EXPECT_EQ(found.out, "Converting shot\nCreating index.html\n");
    EXPECT_EQ(found.err, "");
    EXPECT_TRUE(testsupport::FileExists(dir / "out/shot.jpg"));
    fs::remove(dir / (folder + "/keldora-raw-decoder"));
  }
}

// The stand-in decoder, beside a copy of the program, hangs on the picture: whichever way
// the build ends, its decoder ends with it (PR_SET_PDEATHSIG), long before its time limit.
TEST(RawDecoderProcess, EndsWithABuildStoppedOrKilled) {
  for (const int sig : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    const std::string cli = CopyOfCli(dir);
    fs::copy_file(KELDORA_RAW_STANDIN, dir / "bin/keldora-raw-decoder");
    const std::string exportFile = ExportOf(dir, "stuck.nef", "hang");
    pid_t decoder = 0;
    const testsupport::WatchedRun run = testsupport::RunWatched(
        {cli, exportFile, dir / "out"}, uint64_t{1} << 30, 50, [&](int pid, const std::string& out) {
          if (decoder || out.find("Converting stuck\n") == std::string::npos) return;
          for (int i = 0; i < 500 && !(decoder = ChildNamed(pid, "keldora-raw-dec")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          kill(pid, sig);
        });
    ASSERT_NE(decoder, 0) << run.out;
    EXPECT_EQ(run.signal == 0 ? run.exitCode : 128 + run.signal, 128 + sig) << run.out;
    EXPECT_LT(run.seconds, 30);
    bool ended = false;
    for (int i = 0; i < 500 && !(ended = Ended(decoder)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended) << "the decoder " << decoder << " outlived its build";
    if (!ended) kill(decoder, SIGKILL);
  }
}

}  // namespace
