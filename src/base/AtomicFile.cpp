#include "base/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileDescriptor.h"
#include "base/TemporaryFiles.h"
#include "base/WriteError.h"

namespace keldora {

namespace {

// The file already there, when it is a regular file: anything unreadable or odd counts
// as different, so it is replaced as before.
struct OldFile {
  FileDescriptor file;
  bool regular = false;
  uint64_t size = 0;

  explicit OldFile(const std::string& path)
      : file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {
    struct stat st {};
    regular = file.fd >= 0 && ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) size = static_cast<uint64_t>(st.st_size);
  }

  // Reads `want` bytes, fewer only at the end of the file; -1 when a read fails.
  ssize_t Read(char* into, size_t want) {
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(file.fd, into + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }
};

// Whether the file holds exactly `bytes`, read to its end (it may have grown since fstat).
bool HoldsExactly(const std::string& path, std::string_view bytes) {
  OldFile old(path);
  if (!old.regular || old.size != bytes.size()) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = old.Read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return bytes.empty();
    const size_t got = static_cast<size_t>(n);
    if (got > bytes.size() || std::memcmp(buf, bytes.data(), got) != 0) return false;
    bytes.remove_prefix(got);
  }
}

// Thrown through `produce` at the first piece that is not the old file's.
struct Differs {};

bool HoldsExactly(const std::string& path, const std::function<void(const PieceSink&)>& produce) {
  OldFile old(path);
  if (!old.regular) return false;
  uint64_t left = old.size;
  char buf[65536];
  try {
    produce([&](std::string_view piece) {
      if (piece.size() > left) throw Differs();
      while (!piece.empty()) {
        const size_t want = std::min(piece.size(), sizeof buf);
        if (old.Read(buf, want) != static_cast<ssize_t>(want) || std::memcmp(buf, piece.data(), want) != 0)
          throw Differs();
        piece.remove_prefix(want);
        left -= want;
      }
    });
  } catch (const Differs&) {
    return false;
  }
  return left == 0 && old.Read(buf, 1) == 0;
}

void WriteAll(const TemporaryFile& temp, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(temp.fd(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      throw WriteError("Cannot create file \"" + path + "\": " + std::strerror(err), err);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void RefuseNul(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw WriteError("File name holds a NUL byte", EINVAL);
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  RefuseNul(path);
  // A file already holding these bytes stays, with its time, so upload tools skip it.
  // Checked before anything is written: a re-run then costs one read of the old file.
  if (HoldsExactly(path, bytes)) return;
  TemporaryFile temp(path);
  WriteAll(temp, bytes, path);
  temp.Commit();
}

void WriteFileAtomicallyInPieces(const std::string& path, const std::function<void(const PieceSink&)>& produce) {
  RefuseNul(path);
  if (HoldsExactly(path, produce)) return;
  TemporaryFile temp(path);
  produce([&](std::string_view piece) { WriteAll(temp, piece, path); });
  temp.Commit();
}

}  // namespace keldora
