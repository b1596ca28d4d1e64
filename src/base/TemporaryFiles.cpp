#include "base/TemporaryFiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/WriteError.h"

namespace keldora {

namespace {

constexpr const char* kPrefix = ".kgm-";
constexpr const char* kSuffix = ".tmp";

// The temporary files this process has on disk. Signals are process-wide, so this is
// too; it is never destroyed, so a signal during exit still finds it.
struct Registry {
  std::mutex mutex;
  std::set<std::string> paths;
};

Registry& Files() {
  static Registry* registry = new Registry;
  return *registry;
}

[[noreturn]] void Fail(const std::string& path, int err) {
  throw WriteError("Cannot create file \"" + path + "\": " + std::strerror(err), err);
}

// The process id in ".kgm-<pid>-<rest>.tmp", or 0 when the name is not one of ours.
pid_t OwnerOf(const char* name) {
  const size_t length = std::strlen(name), prefix = std::strlen(kPrefix), suffix = std::strlen(kSuffix);
  if (length <= prefix + suffix || std::strncmp(name, kPrefix, prefix) != 0 ||
      std::strcmp(name + length - suffix, kSuffix) != 0)
    return 0;
  long pid = 0;
  const char* p = name + prefix;
  for (; *p >= '0' && *p <= '9' && pid < (1L << 30); ++p) pid = pid * 10 + (*p - '0');
  return *p == '-' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& target) : target_(target) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  Registry& files = Files();
  // Created and registered under the lock: a signal's cleanup, which takes the lock for
  // good, sees every file that exists and no new one appears after it.
  std::lock_guard lock(files.mutex);
  for (unsigned attempt = 0; fd_ < 0; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%d-%u%s", kPrefix, static_cast<int>(getpid()), counter++, kSuffix);
    path_ = dir + name;
    // 0666 so the finished file gets the rights the user's umask gives new files.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt > 100)) Fail(target, errno);
  }
  // The lock tells a later build that the writer is still at work, whichever machine it runs on.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  files.paths.insert(path_);
}

TemporaryFile::~TemporaryFile() {
  if (fd_ < 0) return;  // committed
  ::unlink(path_.c_str());
  {
    Registry& files = Files();
    std::lock_guard lock(files.mutex);
    files.paths.erase(path_);
  }
  ::close(fd_);
}

void TemporaryFile::Commit() {
  // Closed first: some file systems report a failed write only here.
  const int fd = fd_;
  fd_ = -1;
  int err = 0;
  if (::close(fd) != 0 || ::rename(path_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(path_.c_str());
  {
    Registry& files = Files();
    std::lock_guard lock(files.mutex);
    files.paths.erase(path_);
  }
  if (err != 0) Fail(target_, err);
}

void CheckFolderTakesFiles(const std::string& folder) {
  try {
    TemporaryFile probe(folder + "/probe");
  } catch (const WriteError& e) {
    throw WriteError("Cannot create file in \"" + folder + "\": " + std::strerror(e.error), e.error);
  }
}

void RemoveStaleTemporaryFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t owner = OwnerOf(entry->d_name);
    if (owner == 0 || owner == getpid()) continue;
    if (::kill(owner, 0) == 0 || errno == EPERM) continue;  // its writer may still be running
    const std::string path = folder + "/" + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

void StopOnSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  // Every thread started after this inherits the mask; only the one below takes the signals.
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    int signal = 0;
    while (sigwait(&stops, &signal) != 0) {
    }
    Registry& files = Files();
    files.mutex.lock();  // held until the end: no temporary file is created after this
    for (const std::string& path : files.paths) ::unlink(path.c_str());
    ::_exit(128 + signal);
  }).detach();
}

}  // namespace keldora
