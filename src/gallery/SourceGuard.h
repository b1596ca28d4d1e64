// The build's sources as seen from the output folder, so that no output file ever
// replaces a picture it is made from (a build into the photo folder itself, through
// a link to it, or into a folder holding hard links of the photos).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/TextHash.h"
#include "gallery/Entry.h"
#include "gallery/OutputFile.h"

namespace keldora {

class SourceGuard {
public:
  // Looks at every entry's source once, as the build starts.
  SourceGuard(const std::string& OutDir, const std::vector<TEntry>& entries);
  SourceGuard(const SourceGuard&) = delete;  // pictureNames_ views names_
  SourceGuard& operator=(const SourceGuard&) = delete;

  // Whether OutDir + "/" + name is an entry's source: its path as the build opens it,
  // or the same file (device and inode) as one.
  bool IsSource(std::string_view name) const;
  // The same for an output file, whose name is not built for it.
  bool IsSource(const OutputFile& file) const;

private:
  // Whether OutDir + "/" + the name, given in up to three parts, is one of files_.
  bool ReachesASource(std::string_view name, std::string_view more = {}, std::string_view end = {}) const;

  std::string OutDir_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> names_;  // sources whose folder is the output folder
  // Those of names_ that an output file can have; they view names_, whose strings stay put.
  std::unordered_set<OutputFile, OutputFile::Hash> pictureNames_;
  // Files that another name in the output folder may reach: sources in that folder,
  // hard-linked ones and the targets of symbolic links.
  std::set<std::pair<uint64_t, uint64_t>> files_;
};

}  // namespace keldora
