/*
 * Support code for tests. It provides scratch folders, a size-limited tmpfs mount that needs root,
 * and whole-file reads and writes. It starts child processes without a shell, collecting their
 * output, or watching their memory and time and killing them past a limit. It also finds the
 * picture corpora and the table rows of a corpus README. A static ScratchCache points
 * XDG_CACHE_HOME at a fresh folder before main runs and removes that folder at exit.
 */
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Each test program keeps build records in a cache folder of its own, never in the
// user's, so no test sees a record another one left (ctest runs them side by side).
// Child processes inherit it.
struct ScratchCache {
  std::string path;
  ScratchCache() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "keldora-cache-XXXXXX").string();
    // This runs during static initialisation, before any test can report a failure, so the process
    // stops instead.
    if (!mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
    setenv("XDG_CACHE_HOME", path.c_str(), 1);
  }
  ~ScratchCache() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
// Made before main and destroyed after it returns, so every test and every child it starts sees
// the same cache folder.
const ScratchCache scratchCache;

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "keldora-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Every call takes an error_code, so the destructor never throws; a failed removal just leaves
  // files behind.
  std::error_code ec;
  // Tests make folders read-only; give the rights back so removal works.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Symbolic links to folders are skipped, so only folders inside the tree get their rights
    // back.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator does not visit the root itself, so its rights are restored separately.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

TmpfsMount::TmpfsMount(size_t bytes, bool readOnly) {
  // Without root, or when the mount fails, why_ holds the reason and mounted_ stays false, so the
  // object still exists and can report why.
  if (geteuid() != 0) {
    why_ = "mounting a small file system needs root";
    return;
  }
  const std::string options = "size=" + std::to_string(bytes);
  // The tmpfs is mounted over this object's own scratch folder; size= caps its bytes.
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0) {
    why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

bool TmpfsMount::RemountReadOnly() {
  return mounted_ && ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH unmounts even while files are open; the scratch folder's own destructor runs after
  // this body and removes what is left.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Uses the throwing overload, so a missing folder is an exception; names are sorted so tests see a
// fixed order.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Starts argv[0] with the arguments, without a shell, in `cwd` when not empty: standard
// input from /dev/null, output to `out` and errors to `err` (which may be the same), and
// none of `pipes`, the descriptors of the pipes they belong to, left open in the child.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, int out, int err,
            std::initializer_list<int> pipes) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;
  // Runs in the child only. Output is redirected first, and then every pipe descriptor is closed,
  // because the parent's EOF depends on the child holding no write end.
  dup2(out, 1);
  dup2(err, 2);
  for (int fd : pipes) close(fd);
  int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) dup2(devnull, 0);
  // 126 means the folder change failed and 127 means execv failed, following the shell's
  // convention.
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does not search PATH, so argv[0] must be a path to the program.
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = Spawn(argv, cwd, outPipe[1], errPipe[1], {outPipe[0], outPipe[1], errPipe[0], errPipe[1]});
  // The parent drops its write ends so that read returns 0 once the child and its descendants have
  // exited.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult r;
  // Both pipes are read as data arrives, so a child filling one of them never blocks while the
  // other is drained.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // An entry whose fd is set negative is ignored by poll and skipped here.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        // End of file or a read error closes that stream; the loop ends when both are closed.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is mapped to 128 plus its number, as shells do: SIGKILL gives 137.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

namespace {

// VmRSS of a live process, in KiB; 0 when it cannot be read (the process just ended).
long ResidentKb(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kb;
}

}  // namespace

WatchedRun RunWatched(const std::vector<std::string>& argv, uint64_t maxRss, double maxSeconds,
                      const std::function<void(int pid, const std::string& out)>& onOutput) {
  int outPipe[2];
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  const auto start = std::chrono::steady_clock::now();
  // Standard output and errors share one pipe, so onOutput sees them interleaved as written.
  const pid_t pid = Spawn(argv, "", outPipe[1], outPipe[1], {outPipe[0], outPipe[1]});
  close(outPipe[1]);
  WatchedRun r;
  pollfd fd{outPipe[0], POLLIN, 0};
  char buf[65536];
  for (;;) {
    // The 5 ms timeout keeps the limits checked while the child writes nothing.
    const int ready = poll(&fd, 1, 5);
    if (ready > 0) {
      ssize_t n = read(fd.fd, buf, sizeof buf);
      // End of output, including after the kill, ends the watch.
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
      if (onOutput) onOutput(pid, r.out);
    }
    // Once a reason is recorded, the limits are not checked again, so the kill is sent once.
    if (r.stopped.empty()) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const long kb = ResidentKb(pid);
      // maxRss is in bytes and the reading is in KiB, hence the * 1024; the message shows it in
      // MiB.
      if (static_cast<uint64_t>(kb) * 1024 > maxRss)
        r.stopped = "resident memory passed " + std::to_string(maxRss >> 20) + " MiB";
      else if (elapsed > maxSeconds)
        r.stopped = "ran longer than " + std::to_string(maxSeconds) + " s";
      if (!r.stopped.empty()) kill(pid, SIGKILL);
    }
  }
  close(fd.fd);
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and returns its rusage; ru_maxrss is its peak resident size, which Linux
  // reports in KiB.
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakRssKb = usage.ru_maxrss;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

int Shell(const std::string& commandLine) {
  int status = std::system(commandLine.c_str());
  // -1 stands for a command that did not exit normally, for example one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Installed(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string ConvertTool() {
  // Prefer the packaged binary over any wrapper earlier on PATH.
  for (const char* p : {"/usr/bin/convert", "/usr/local/bin/convert"})
    if (access(p, X_OK) == 0) return p;
  // Empty when neither path holds an executable.
  return "";
}

std::string CorpusDir() {
  std::error_code ec;
  // KELDORA_CORPUS is fixed when the tests are built; an empty result means no corpus, and callers
  // skip.
  return fs::is_directory(KELDORA_CORPUS, ec) ? std::string(KELDORA_CORPUS) : std::string();
}

std::string ModernCorpusDir() {
  const char* env = std::getenv("KELDORA_CORPUS_MODERN");
  // A set, non-empty environment variable overrides the default folder next to the corpus.
  const std::string dir = env && *env ? env : std::string(KELDORA_CORPUS) + "-modern";
  std::error_code ec;
  return fs::is_directory(dir, ec) ? dir : std::string();
}

std::string VideoCorpusDir() {
  const char* env = std::getenv("KELDORA_CORPUS_VIDEO");
  const std::string dir = env && *env ? env : std::string(KELDORA_CORPUS) + "-video";
  std::error_code ec;
  return fs::is_directory(dir, ec) ? dir : std::string();
}

namespace {

std::string Trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\r"));
  // On a string of blanks, the first erase clears it; find_last_not_of then gives npos, and npos +
  // 1 is 0, so nothing more is removed.
  s.erase(s.find_last_not_of(" \t\r") + 1);
  return s;
}

}  // namespace

std::vector<CorpusRow> CorpusReadmeRows(const std::string& corpus) {
  std::vector<CorpusRow> rows;
  if (corpus.empty()) return rows;
  std::ifstream in(corpus + "/README.md");
  std::string line, section;
  while (std::getline(in, line)) {
    // A "## " heading names the folder that later rows belong to.
    if (line.rfind("## ", 0) == 0) section = Trim(line.substr(3));
    // Only table rows starting with a backquoted name are kept, and only under a heading whose
    // folder exists.
    if (line.rfind("| `", 0) != 0 || !fs::is_directory(corpus + "/" + section)) continue;
    CorpusRow row;
    std::stringstream cells(line);
    // The text before the leading '|' makes an empty cells[0], so the backquoted name is cells[1].
    for (std::string cell; std::getline(cells, cell, '|');) row.cells.push_back(Trim(cell));
    if (row.cells.size() < 2 || row.cells[1].size() < 2) continue;
    // The backquotes are stripped: "| `a.png` | ... |" under "## png" gives the path png/a.png.
    row.path = section + "/" + row.cells[1].substr(1, row.cells[1].size() - 2);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace testsupport
