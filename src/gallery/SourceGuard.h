// The build's sources as seen from the output folder, so that no output file ever
// replaces a picture it is made from (a build into the photo folder itself, through
// a link to it, or into a folder holding hard links of the photos).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gallery/Entry.h"

namespace keldora {

class SourceGuard {
public:
  // Looks at every entry's source once, as the build starts.
  SourceGuard(const std::string& OutDir, const std::vector<TEntry>& entries);

  // Whether OutDir + "/" + name is an entry's source: its path as the build opens it,
  // or the same file (device and inode) as one.
  bool IsSource(const std::string& name) const;

private:
  std::string OutDir_;
  std::unordered_set<std::string> names_;  // sources whose folder is the output folder
  // Files that another name in the output folder may reach: sources in that folder,
  // hard-linked ones and the targets of symbolic links.
  std::set<std::pair<uint64_t, uint64_t>> files_;
};

}  // namespace keldora
