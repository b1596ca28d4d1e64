// What an earlier build wrote into an output folder and what each file was made
// from, so that a re-run converts only what changed and prunes only its own files.
// The record lives in the user's cache folder, never in the output folder, which
// is what gets uploaded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace keldora {

// A file as stat sees it; the times to the nanosecond.
struct FileState {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
  bool hasChangeTime = true;  // false where the file system keeps none
  bool operator==(const FileState&) const = default;
};

// Whether each file system seen so far keeps real change times, by device: one
// question to the system per file system rather than one per source.
class ChangeTimeRules {
public:
  bool KeepsChangeTimes(uint64_t dev, const char* path);

private:
  std::unordered_map<uint64_t, bool> known_;
};

// Nothing when there is no regular file under the name (symbolic links are followed
// only when `follow`; then, for a source, the file system is asked too whether its
// change times are real ones, through `rules` where given).
std::optional<FileState> StatFile(std::string_view path, bool follow, ChangeTimeRules* rules = nullptr);

enum class FileRole : char { kThumbnail = 't', kFullSize = 'f', kClip = 'c', kPage = 'p' };

// One file of the output folder: its state when the build left it, and for a
// picture or a clip the source it was made from.
struct RecordedFile {
  FileRole role = FileRole::kPage;
  FileState state;          // dev is not compared for outputs: the folder is the key
  std::string sourcePath;   // absolute, as the build opened it; pictures only
  FileState sourceState;    // pictures only
  std::string decoder;      // pictures only: the DecoderIdentity that read the source, or empty
};

struct BuildRecord {
  std::string identity;                      // the converter that wrote the pictures
  std::string folder;                        // the output folder's real path
  std::map<std::string, RecordedFile> files;  // by file name inside the folder
};

// What changes a conversion's bytes: program, codec, settings and the rules in force.
// A record made under another identity makes no picture up to date.
std::string ConverterIdentity(uint64_t maxPictureBytes);

// The record's file for an output folder's real path under the cache folder
// ($XDG_CACHE_HOME, else ~/.cache); nothing when there is no cache folder.
std::optional<std::string> RecordPathFor(const std::string& realFolder);

std::string SerializeRecord(const BuildRecord& record);
// Nothing for anything but a whole, well-formed record.
std::optional<BuildRecord> ParseRecord(std::string_view text);

// Loading gives nothing when the record is missing, damaged or for another folder.
std::optional<BuildRecord> LoadRecord(const std::string& recordPath, const std::string& realFolder);
// Written atomically, the cache folders made as needed; false when that fails.
bool SaveRecord(const std::string& recordPath, const BuildRecord& record);

// The source as the build opens it: a relative path taken from the current folder
// (CurrentFolder(), empty when there is none; the result is then empty too).
std::string CurrentFolder();
std::string ResolvedSourcePath(std::string_view fileName, const std::string& currentFolder);

// Whether `now` (the output file) and `source` (the picture now) are what the record says.
bool OutputMatches(const RecordedFile& recorded, FileRole role, const std::optional<FileState>& now);
bool SourceMatches(const RecordedFile& recorded, const std::string& sourcePath, const std::optional<FileState>& source);

}  // namespace keldora
