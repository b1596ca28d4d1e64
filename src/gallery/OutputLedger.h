// What a build knows of its output folder from the last one (gallery/BuildRecord), and
// what it learns as it writes: which entries are up to date, the files written, and at
// the end the record for the next build and the old files pruned.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gallery/BuildFrontEnd.h"
#include "gallery/BuildRecord.h"
#include "gallery/Entry.h"
#include "gallery/OutputFile.h"
#include "gallery/SourceGuard.h"

namespace keldora {

class OutputLedger {
public:
  // Keeps the references; nothing is looked at before Load.
  OutputLedger(const std::string& OutDir, const std::vector<TEntry>& entries, const std::vector<EntryText>& stems)
      : OutDir_(OutDir), entries_(entries), stems_(stems) {}

  // The last build's record of this folder, if any, and who writes each file now.
  void Load(uint64_t maxPictureBytes);
  // Marks the entries whose files the last build left as they are now, unless `full`;
  // shared out among as many threads as pictures are converted at once (0: one a core).
  void CheckUpToDate(bool full, unsigned jobs);

  const std::vector<char>& upToDate() const { return upToDate_; }
  std::vector<std::optional<FileState>>& sourceStates() { return sources_; }
  bool recording() const { return recordPath_.has_value(); }

  // `damaged`: written from a damaged file, whose damage is told only when it is
  // converted, so it is never taken as up to date.
  // `decoder`: the DecoderIdentity of the reader that decoded it.
  void PictureDone(size_t i, bool written, bool damaged, const std::string& decoder);
  void PageWritten(const std::string& name);

  // The earlier builds' files this one did not write: kept on record while they are as
  // left, or removed when pruning. A file changed since, or that is now a source, is
  // not ours any more. Then the record is saved.
  void Finish(bool prune, BuildFrontEnd& ui, const SourceGuard& sources);

private:
  struct EntryFile {
    OutputFile file;
    FileRole role;
  };
  // An entry's files: its picture's two and a video's clip.
  struct EntryFiles {
    EntryFile files[3];
    size_t count;
    const EntryFile* begin() const { return files; }
    const EntryFile* end() const { return files + count; }
  };
  EntryFiles FilesOf(size_t i) const;
  bool IsUpToDate(size_t i, ChangeTimeRules& rules) const;

  const std::string& OutDir_;
  const std::vector<TEntry>& entries_;
  const std::vector<EntryText>& stems_;
  std::string identity_;
  std::vector<std::string> decoders_;
  std::string cwd_;  // what relative sources are taken from
  std::string folder_;
  std::optional<std::string> recordPath_;
  std::optional<BuildRecord> old_;
  std::unordered_map<OutputFile, int, OutputFile::Hash> writers_;  // views of the stems
  std::vector<char> upToDate_;
  std::vector<std::optional<FileState>> sources_;
  std::unordered_set<std::string> written_;
  BuildRecord next_;
};

}  // namespace keldora
