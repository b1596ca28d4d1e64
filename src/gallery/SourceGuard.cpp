/*
 * Collects two kinds of record at construction time to tell whether an output-folder name would
 * land on an export picture. The first is the bare names of sources whose folder is the output
 * folder itself. The second is the device and inode of each source that some other name in the
 * output folder could reach: a symbolic link's target, or a file with more than one hard link.
 * IsSource checks the names first, and only then stats the file in the output folder and compares
 * its identity.
 */
#include "gallery/SourceGuard.h"

#include <unordered_map>

#include <sys/stat.h>

#include "base/SystemPath.h"
#include "gallery/ByteScan.h"

namespace keldora {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

SourceGuard::SourceGuard(const std::string& OutDir, const std::vector<TEntry>& entries) : OutDir_(OutDir) {
  struct stat out {};
  // If the output folder cannot be stat'ed, every set stays empty and nothing counts as a source.
  if (::stat(OutDir.c_str(), &out) != 0) return;
  // Sources usually share a few folders: each is looked at once. The texts are views of
  // the entries' paths.
  std::unordered_map<std::string_view, bool, TextHash> isOutDir;
  for (const TEntry& e : entries) {
    const std::string_view path = e.FileName;
    if (path.empty() || path.find('\0') != std::string_view::npos) continue;
    const size_t slash = FindLast(path, '/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A path without a slash lies in the current folder; "/x" lies in the root.
    const std::string_view folder = slash == std::string_view::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    auto [it, fresh] = isOutDir.try_emplace(folder, false);
    if (fresh) {
      struct stat st {};
      it->second = ::stat(SystemPath(folder).c_str(), &st) == 0 && SameFile(st, out);
    }
    const bool inOutDir = it->second && !base.empty() && base != "." && base != "..";
    if (inOutDir) {
      // The OutputFile key views the string kept in names_, not the entry's path.
      const std::string& name = *names_.emplace(base).first;
      if (const std::optional<OutputFile> file = OutputFile::Named(name)) pictureNames_.insert(*file);
    }

    struct stat st {};
    const SystemPath source(path);
    if (::lstat(source.c_str(), &st) != 0) continue;
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(source.c_str(), &st) != 0) continue;
    if (!link && !inOutDir && st.st_nlink <= 1) continue;  // no name in the output folder can reach it
    files_.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  }
}

bool SourceGuard::IsSource(std::string_view name) const {
  return names_.find(name) != names_.end() || ReachesASource(name);
}

bool SourceGuard::IsSource(const OutputFile& file) const {
  return pictureNames_.count(file) > 0 || ReachesASource(file.prefix(), file.stem(), file.extension());
}

bool SourceGuard::ReachesASource(std::string_view name, std::string_view more, std::string_view end) const {
  // With no identities recorded, no stat is needed.
  if (files_.empty()) return false;
  struct stat st {};
  if (::stat(SystemPath({OutDir_, "/", name, more, end}).c_str(), &st) != 0) return false;
  return files_.count({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}) > 0;
}

}  // namespace keldora
