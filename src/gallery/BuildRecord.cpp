/*
 * Saves and restores what an earlier build wrote into a folder: each file's name, role and stat
 * state, and for picture files the source path with its state and decoder. The record is a text
 * file in the user's cache folder, named after a hash of the folder path. It is written
 * atomically, and parsing refuses any text that departs from the exact layout. StatFile captures
 * the current states, and OutputMatches and SourceMatches compare them with the recorded ones.
 */
#include "gallery/BuildRecord.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "base/AtomicFile.h"
#include "base/SystemPath.h"
#include "gallery/MakeFolders.h"
#include "pictures/ConvertPicture.h"
#include "pictures/PictureFormats.h"

#ifndef KELDORA_VERSION
#error "KELDORA_VERSION must name the program version"
#endif

namespace keldora {

namespace {

// 2: each picture file also names the library that decoded its source, if any.
constexpr std::string_view kMagic = "keldora-gallery build record 2\n";

// Each byte is xored into the hash, which is then multiplied, modulo 2^64. The result only picks
// the record's file name.
uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Numbers go straight into the record: it holds a dozen for each of thousands of files.
template <typename Int>
void PutNumber(std::string& out, Int v) {
  // 24 characters hold the up to 20 digits of any 64-bit value, plus a minus sign.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// Text fields are written as length ":" bytes, so any byte but none of the framing can appear.
void PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size());
  out += ':';
  out += text;
}

// Writes seven numbers, each after a space, then " c" or " n" for whether the change time is
// meaningful. The change-time fields are written either way.
void PutState(std::string& out, const FileState& s) {
  for (uint64_t v : {s.dev, s.ino, s.size}) {
    out += ' ';
    PutNumber(out, v);
  }
  for (int64_t v : {s.mtimeSec, s.mtimeNsec, s.ctimeSec, s.ctimeNsec}) {
    out += ' ';
    PutNumber(out, v);
  }
  out += s.hasChangeTime ? " c" : " n";
}

class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ == text_.size(); }
  // substr stops at the end of the text, so a literal that runs past the end simply fails to
  // match.
  bool Literal(std::string_view s) {
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  // from_chars takes no leading space or plus, and it refuses a value outside T's range; for an
  // unsigned T a minus sign fails too.
  template <typename T>
  bool Number(T& value) {
    const char* b = text_.data() + pos_;
    auto [end, ec] = std::from_chars(b, text_.data() + text_.size(), value);
    if (ec != std::errc() || end == b) return false;
    pos_ += static_cast<size_t>(end - b);
    return true;
  }
  bool Text(std::string& value) {
    size_t n = 0;
    // The length is checked against the bytes that remain, so a large count cannot read past the
    // text.
    if (!Number(n) || !Literal(":") || n > text_.size() - pos_) return false;
    value.assign(text_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool State(FileState& s) {
    for (uint64_t* v : {&s.dev, &s.ino, &s.size})
      if (!Literal(" ") || !Number(*v)) return false;
    for (int64_t* v : {&s.mtimeSec, &s.mtimeNsec, &s.ctimeSec, &s.ctimeNsec})
      if (!Literal(" ") || !Number(*v)) return false;
    if (Literal(" c")) s.hasChangeTime = true;
    else if (Literal(" n")) s.hasChangeTime = false;
    else return false;
    return true;
  }

private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Nothing when neither variable holds an absolute path; RecordPathFor then has no path to give.
std::optional<std::string> CacheFolder() {
  // Relative values are not valid cache folders.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/keldora-gallery";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/keldora-gallery";
  return std::nullopt;
}

// File systems whose "change time" is not one: FAT and exFAT keep a creation time there,
// ISO 9660 the modification time; behind FUSE it is whatever the driver says.
bool KeepsChangeTimes(const char* path) {
  struct statfs fs {};
  // A file system that statfs cannot ask is treated as not keeping change times.
  if (::statfs(path, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44ul:      // msdos, vfat
    case 0x2011bab0ul:  // exfat
    case 0x9660ul:      // iso9660
    case 0x65735546ul:  // fuse
      return false;
    default:
      return true;
  }
}

}  // namespace

// Calls statfs once per device number; later files with the same number reuse the first answer.
bool ChangeTimeRules::KeepsChangeTimes(uint64_t dev, const char* path) {
  const auto known = known_.find(dev);
  if (known != known_.end()) return known->second;
  const bool keeps = keldora::KeepsChangeTimes(path);
  known_.emplace(dev, keeps);
  return keeps;
}

// Nothing for a missing file, for anything but a regular file, or when the kernel leaves out the
// inode, the size or the modification time. `follow` picks whether a symbolic link is followed.
std::optional<FileState> StatFile(std::string_view fileName, bool follow, ChangeTimeRules* rules) {
  const SystemPath path(fileName);
  struct statx st {};
  const int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  const unsigned want = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
  if (::statx(AT_FDCWD, path.c_str(), flags, want, &st) != 0) return std::nullopt;
  if (!(st.stx_mask & STATX_TYPE) || !S_ISREG(st.stx_mode)) return std::nullopt;
  if ((st.stx_mask & (STATX_INO | STATX_SIZE | STATX_MTIME)) != (STATX_INO | STATX_SIZE | STATX_MTIME))
    return std::nullopt;
  FileState s;
  // The major number goes in the high 32 bits and the minor in the low ones, so device 8:1 gives
  // 0x800000001.
  s.dev = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  s.ino = st.stx_ino;
  s.size = st.stx_size;
  s.mtimeSec = st.stx_mtime.tv_sec;
  s.mtimeNsec = st.stx_mtime.tv_nsec;
  // Without `follow` the file system is not asked, and any change time the kernel gives counts.
  // With `follow`, the rule cache answers when one is given; otherwise statfs is called directly.
  s.hasChangeTime =
      (st.stx_mask & STATX_CTIME) != 0 &&
      (!follow || (rules ? rules->KeepsChangeTimes(s.dev, path.c_str()) : KeepsChangeTimes(path.c_str())));
  if (s.hasChangeTime) {
    s.ctimeSec = st.stx_ctime.tv_sec;
    s.ctimeNsec = st.stx_ctime.tv_nsec;
  }
  return s;
}

// Joins the program version, the JPEG codec's identity, the converter's settings and the picture
// limit, so a change in any of them gives a different text.
std::string ConverterIdentity(uint64_t maxPictureBytes) {
  std::string id = "keldora-gallery " KELDORA_VERSION "; " + JpegCodecIdentity() + "; ";
  id += ConverterSettings();
  id += "; picture limit " + std::to_string(maxPictureBytes);
  return id;
}

std::optional<std::string> RecordPathFor(const std::string& realFolder) {
  std::optional<std::string> cache = CacheFolder();
  if (!cache) return std::nullopt;
  char name[40];
  // The hash goes in as sixteen hex digits, as in "/builds/00000000000000ff.record"; the buffer
  // holds them with the fixed parts.
  std::snprintf(name, sizeof name, "/builds/%016llx.record", static_cast<unsigned long long>(Fnv1a(realFolder)));
  return *cache + name;
}

std::string SerializeRecord(const BuildRecord& record) {
  // Room for every line at once: the names and paths, and at most 170 characters of
  // numbers and marks a line.
  size_t size = std::string_view(kMagic).size() + record.identity.size() + record.folder.size() + 64;
  for (const auto& [name, f] : record.files) size += name.size() + f.sourcePath.size() + f.decoder.size() + 180;
  std::string out;
  out.reserve(size);
  out += kMagic;
  out += "identity ";
  PutText(out, record.identity);
  out += "\nfolder ";
  PutText(out, record.folder);
  out += '\n';
  for (const auto& [name, f] : record.files) {
    out += "file ";
    PutText(out, name);
    out += ' ';
    // The role is written as a single char of its value; ParseRecord reads it back as t, f, c or
    // p.
    out += static_cast<char>(f.role);
    PutState(out, f.state);
    // Page lines carry no source path, source state or decoder.
    if (f.role != FileRole::kPage) {
      out += ' ';
      PutText(out, f.sourcePath);
      PutState(out, f.sourceState);
      out += ' ';
      PutText(out, f.decoder);
    }
    out += '\n';
  }
  out += "end\n";
  return out;
}

std::optional<BuildRecord> ParseRecord(std::string_view text) {
  Reader r(text);
  BuildRecord record;
  if (!r.Literal(kMagic) || !r.Literal("identity ") || !r.Text(record.identity) || !r.Literal("\nfolder ") ||
      !r.Text(record.folder) || !r.Literal("\n"))
    return std::nullopt;
  // Lines are read until "end\n". Text that runs out before it fails at the next "file " literal.
  while (!r.Literal("end\n")) {
    std::string name;
    RecordedFile f;
    if (!r.Literal("file ") || !r.Text(name) || !r.Literal(" ")) return std::nullopt;
    if (r.Literal("t")) f.role = FileRole::kThumbnail;
    else if (r.Literal("f")) f.role = FileRole::kFullSize;
    else if (r.Literal("c")) f.role = FileRole::kClip;
    else if (r.Literal("p")) f.role = FileRole::kPage;
    else return std::nullopt;
    if (!r.State(f.state)) return std::nullopt;
    if (f.role != FileRole::kPage && (!r.Literal(" ") || !r.Text(f.sourcePath) || !r.State(f.sourceState) ||
                                      !r.Literal(" ") || !r.Text(f.decoder)))
      return std::nullopt;
    // A name that appears twice rejects the whole record.
    if (!r.Literal("\n") || !record.files.emplace(std::move(name), std::move(f)).second) return std::nullopt;
  }
  // Bytes after "end\n" also reject the record, so a file with anything added after its end is not
  // used.
  if (!r.AtEnd()) return std::nullopt;
  return record;
}

// An open or read failure, a parse failure, or a record that belongs to another folder all give
// nothing.
std::optional<BuildRecord> LoadRecord(const std::string& recordPath, const std::string& realFolder) {
  const int fd = ::open(recordPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::optional<BuildRecord> record = ParseRecord(text);
  if (!record || record->folder != realFolder) return std::nullopt;  // another folder with the same hash
  return record;
}

bool SaveRecord(const std::string& recordPath, const BuildRecord& record) {
  const size_t slash = recordPath.rfind('/');
  // The record's folder is made for its owner only. A path with no slash, or a folder that cannot
  // be made, gives false.
  if (slash == std::string::npos || !MakeFolders(recordPath.substr(0, slash), 0700)) return false;
  // WriteFileAtomically throws when it fails; here that becomes false.
  try {
    WriteFileAtomically(recordPath, SerializeRecord(record));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string CurrentFolder() {
  // Starts at 4096 bytes and doubles while getcwd reports ERANGE. Any other error gives an empty
  // string.
  std::vector<char> cwd(4096);
  while (!::getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE) return std::string();
    cwd.resize(cwd.size() * 2);
  }
  return std::string(cwd.data());
}

// For example, "pics/a.jpg" in "/home/u" gives "/home/u/pics/a.jpg"; "." and ".." parts are kept
// as written.
std::string ResolvedSourcePath(std::string_view fileName, const std::string& currentFolder) {
  if (!fileName.empty() && fileName[0] == '/') return std::string(fileName);
  if (currentFolder.empty()) return std::string();  // no current folder: nothing can match
  std::string path;
  path.reserve(currentFolder.size() + 1 + fileName.size());
  return path.append(currentFolder).append(1, '/').append(fileName);
}

// The device is not compared. Both the recorded and the current state must carry change times, so
// a file on a file system without them never matches.
bool OutputMatches(const RecordedFile& recorded, FileRole role, const std::optional<FileState>& now) {
  if (!now || recorded.role != role) return false;
  const FileState& s = recorded.state;
  return now->ino == s.ino && now->size == s.size && now->mtimeSec == s.mtimeSec && now->mtimeNsec == s.mtimeNsec &&
         now->hasChangeTime && s.hasChangeTime && now->ctimeSec == s.ctimeSec && now->ctimeNsec == s.ctimeNsec;
}

// A page record never matches a source. Otherwise the paths must be equal, and the whole recorded
// source state must equal the current one.
bool SourceMatches(const RecordedFile& recorded, const std::string& sourcePath, const std::optional<FileState>& source) {
  // An empty path: made by this program from a source it could not be sure of.
  if (!source || recorded.role == FileRole::kPage || recorded.sourcePath.empty() || recorded.sourcePath != sourcePath)
    return false;
  // Without change times a file can be rewritten with its old size and times restored.
  return source->hasChangeTime && *source == recorded.sourceState;
}

}  // namespace keldora
