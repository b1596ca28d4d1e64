// Small helpers shared by the test programs: scratch folders, files, child processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it when the object dies.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Built with AddressSanitizer (gcc defines the first, clang answers the second).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// A small tmpfs mounted on a fresh folder for as long as the object lives, for tests
// of a full or read-only file system. Mounting needs root; without it `mounted()` is
// false and `why()` says so, for the test's skip message.
class TmpfsMount {
public:
  TmpfsMount(size_t bytes, bool readOnly);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  // Turns the mounted file system read-only, files and all; false when it cannot.
  bool RemountReadOnly();
  const std::string& why() const { return why_; }
  std::string operator/(const std::string& name) const { return dir_.path() + "/" + name; }
  const std::string& path() const { return dir_.path(); }

private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // throws when it cannot be read
bool FileExists(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // sorted names, no . and ..

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs argv[0] with the arguments, without a shell, in `cwd` when not empty.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd = "");
// A child watched while it runs: killed once its resident memory passes `maxRss` bytes or
// it runs longer than `maxSeconds`, so a fault it was meant to show fails the test instead
// of taking the machine. `onOutput`, when given, sees the child's pid and all of its
// standard output so far each time more arrives (for instance to signal it at a point).
struct WatchedRun {
  int exitCode = -1;          // 128 + signal when it was killed
  int signal = 0;             // the signal that killed it, 0 when it exited
  std::string out;            // standard output and error together
  long peakRssKb = 0;         // as the kernel counted it, from wait4
  double seconds = 0;
  std::string stopped;        // why the watcher killed it; empty when it ended by itself
};
WatchedRun RunWatched(const std::vector<std::string>& argv, uint64_t maxRss, double maxSeconds,
                      const std::function<void(int pid, const std::string& out)>& onOutput = {});

// Runs a shell command line; returns its exit code.
int Shell(const std::string& commandLine);

// Whether the program at `path` is there to run (a tool that makes or checks fixtures).
bool Installed(const std::string& path);

// ImageMagick's convert, or empty when it is not installed.
std::string ConvertTool();

// The shared picture corpus, or empty when this checkout has none beside it.
std::string CorpusDir();
// The corpus of phone, camera and web pictures (HEIF, AVIF, WebP, JPEG XL, RAW): beside the
// other, or where KELDORA_CORPUS_MODERN says; empty when it is not there.
std::string ModernCorpusDir();
// The corpus of real video clips: beside the others, or where KELDORA_CORPUS_VIDEO says;
// empty when it is not there.
std::string VideoCorpusDir();

// The file rows of a corpus README's tables, under its "## FOLDER" sections whose folder is
// there: the file's path below the corpus, and every cell split at '|' and trimmed (the
// first, before the leading '|', empty; the second, the file's name in backticks).
struct CorpusRow {
  std::string path;
  std::vector<std::string> cells;
};
std::vector<CorpusRow> CorpusReadmeRows(const std::string& corpus);

}  // namespace testsupport
