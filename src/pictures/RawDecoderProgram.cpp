#include "pictures/RawDecoderProgram.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pictures/Picture.h"
#include "pictures/RawHelperProtocol.h"

extern char** environ;

namespace keldora {

namespace {

using namespace rawhelper;

std::atomic<const char*> g_programForTesting{nullptr};

[[noreturn]] void Fail(const std::string& why) { throw PictureError("the decoder " + why); }

[[noreturn]] void FailSystem(const char* what) { Fail(std::string(what) + " (" + std::strerror(errno) + ")"); }

std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  return std::filesystem::path(std::string(path, static_cast<size_t>(n))).parent_path().string();
}

// `fd` where the child's file actions can move it into place unharmed: above the places
// it goes to, or else a copy of it there.
int AbovePlaces(int fd, FileDescriptor& copy) {
  if (fd >= kFirstOtherFd) return fd;
  copy = FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOtherFd));
  if (copy.fd < 0) FailSystem("could not be started");
  return copy.fd;
}

std::string ProgramToStart(std::string* looked) {
  if (const char* p = g_programForTesting.load()) return p;
  return FindRawDecoderProgram(looked);
}

}  // namespace

void SetRawDecoderProgramForTesting(const char* path) { g_programForTesting.store(path); }

std::string FindRawDecoderProgram(std::string* looked) {
  const std::filesystem::path folder = ExecutableFolder();
  const std::filesystem::path installed = (folder / KELDORA_RAW_DECODER_FROM_BINDIR).lexically_normal();
  for (const std::filesystem::path& dir : {folder, installed}) {
    const std::string program = (dir / kProgram).string();
    if (::access(program.c_str(), X_OK) == 0) return program;
  }
  if (looked) *looked = folder.string() + " and " + installed.string();
  return {};
}

StartedDecoder StartRawDecoder() {
  std::string looked;
  const std::string program = ProgramToStart(&looked);
  if (program.empty()) Fail(std::string(kProgram) + " is missing (looked in " + looked + ")");
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) FailSystem("could not be started");
  FileDescriptor channel(pair[0]), theirs(pair[1]);
  FileDescriptor result(::memfd_create("keldora-raw-result", MFD_CLOEXEC));
  if (result.fd < 0) FailSystem("could not be started");
  FileDescriptor theirsCopy, resultCopy;
  const int theirsFd = AbovePlaces(theirs.fd, theirsCopy), resultFd = AbovePlaces(result.fd, resultCopy);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirsFd, kChannelFd);
  posix_spawn_file_actions_adddup2(&actions, resultFd, kResultFd);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors other threads opened without O_CLOEXEC stay behind too.
  posix_spawn_file_actions_addclosefrom_np(&actions, kFirstOtherFd);

  // The command line blocks its stop signals in every thread; the process starts with
  // none blocked and none ignored, in a process group of its own, so that a Ctrl+C at the
  // terminal reaches the build alone, whose end (PR_SET_PDEATHSIG) ends the process.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::string parent = "--parent=" + std::to_string(::getpid());
  std::string path = program;
  char* argv[] = {path.data(), parent.data(), nullptr};
  pid_t pid = -1;
  const int e = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) Fail(std::string("could not be started (") + std::strerror(e) + ")");
  // By the system call: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  FileDescriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (exited.fd < 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    FailSystem("could not be watched");
  }
  return {pid, std::move(exited), std::move(channel), std::move(result)};
}

}  // namespace keldora
