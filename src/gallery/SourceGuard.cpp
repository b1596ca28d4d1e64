#include "gallery/SourceGuard.h"

#include <unordered_map>

#include <sys/stat.h>

namespace keldora {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

SourceGuard::SourceGuard(const std::string& OutDir, const std::vector<TEntry>& entries) : OutDir_(OutDir) {
  struct stat out {};
  if (::stat(OutDir.c_str(), &out) != 0) return;
  // Sources usually share a few folders: each is looked at once.
  std::unordered_map<std::string, bool> isOutDir;
  for (const TEntry& e : entries) {
    const std::string path(e.FileName);
    if (path.empty() || path.find('\0') != std::string::npos) continue;
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    auto [it, fresh] = isOutDir.try_emplace(folder, false);
    if (fresh) {
      struct stat st {};
      it->second = ::stat(folder.c_str(), &st) == 0 && SameFile(st, out);
    }
    const bool inOutDir = it->second && !base.empty() && base != "." && base != "..";
    if (inOutDir) names_.insert(base);

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(path.c_str(), &st) != 0) continue;
    if (!link && !inOutDir && st.st_nlink <= 1) continue;  // no name in the output folder can reach it
    files_.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  }
}

bool SourceGuard::IsSource(const std::string& name) const {
  if (names_.count(name)) return true;
  if (files_.empty()) return false;
  struct stat st {};
  if (::stat((OutDir_ + "/" + name).c_str(), &st) != 0) return false;
  return files_.count({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}) > 0;
}

}  // namespace keldora
