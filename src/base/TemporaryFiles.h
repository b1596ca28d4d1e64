// Temporary files that this process writes beside their targets: known while they
// exist, so a signal can remove them, and named and locked so that a later build can
// tell the ones whose writer is gone.
#pragma once

#include <string>

namespace keldora {

// A new, empty file under a temporary name in the target's folder:
// ".kgm-<process id>-<n>.tmp", locked (flock) until it is committed.
class TemporaryFile {
public:
  explicit TemporaryFile(const std::string& target);  // throws WriteError
  ~TemporaryFile();                                   // removes the file unless committed
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Renames the file over the target; throws WriteError (the file is then removed).
  void Commit();

private:
  std::string target_, path_;
  int fd_ = -1;
};

// Creates a temporary file in `folder` and removes it at once; throws WriteError
// ("Cannot create file in "FOLDER": REASON") when none can be created there.
void CheckFolderTakesFiles(const std::string& folder);

// Removes from `folder` the temporary files left by earlier processes that are gone:
// the process named in the file name is not running here and no one holds its lock.
// Files of running builds, on this machine or another, stay.
void RemoveStaleTemporaryFiles(const std::string& folder);

// For the command line: SIGINT, SIGTERM and SIGHUP stop the process, after removing
// every temporary file it has open, with exit code 128 + the signal's number. Call
// before any other thread starts, so that all of them leave the signals to this one.
void StopOnSignals();

}  // namespace keldora
