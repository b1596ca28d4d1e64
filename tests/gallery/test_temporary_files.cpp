// Temporary files: removed by a stopping signal, and by a later build once their
// writer is gone, never while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "base/AtomicFile.h"
#include "base/TemporaryFiles.h"

using testsupport::ListDir;
using testsupport::TempDir;

namespace {

// The exit status of `pid`, waited for at most 10 s (then it is killed: -1).
int WaitFor(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A process id that is not running: a child that has been waited for.
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace

// A child holds a finished file and one still being written, then gets the signal: it
// ends with 128 + the signal's number and only the finished file remains.
TEST(TemporaryFiles, AStoppingSignalRemovesThemAndExits) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir tmp;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      keldora::StopOnSignals();
      keldora::WriteFileAtomically(tmp / "done.jpg", "done");
      keldora::TemporaryFile half(tmp / "half.jpg");
      if (write(half.fd(), "half", 4) != 4 || write(ready[1], "r", 1) != 1) _exit(3);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child did not get ready";
    close(ready[0]);
    EXPECT_EQ(ListDir(tmp.path()).size(), 2u);  // done.jpg and the temporary file
    kill(child, sig);
    EXPECT_EQ(WaitFor(child), 128 + sig) << strsignal(sig);
    EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{"done.jpg"}) << strsignal(sig);
  }
}

TEST(TemporaryFiles, ABuildRemovesOnlyThoseWhoseWriterIsGone) {
  TempDir tmp;
  const std::string gone = ".kgm-" + std::to_string(GonePid()) + "-0.tmp";
  const std::string goneButLocked = ".kgm-" + std::to_string(GonePid()) + "-1.tmp";  // a writer on another machine
  const std::string running = ".kgm-" + std::to_string(getpid()) + "-2.tmp";
  for (const auto& name : {gone, goneButLocked, running, std::string(".kgm-notes.tmp"), std::string("photo.tmp")})
    testsupport::WriteFile(tmp / name, "x");
  const int held = open((tmp / goneButLocked).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // What the build itself is writing stays too.
  keldora::TemporaryFile own(tmp / "own.jpg");

  // The check runs in another process, as a later build would.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    keldora::RemoveStaleTemporaryFiles(tmp.path());
    _exit(0);
  }
  ASSERT_EQ(WaitFor(child), 0);
  close(held);
  const std::vector<std::string> left = ListDir(tmp.path());
  EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0);
  for (const auto& name : {goneButLocked, running, std::string(".kgm-notes.tmp"), std::string("photo.tmp")})
    EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << name;
  EXPECT_EQ(left.size(), 5u) << "the file being written was removed";
}
