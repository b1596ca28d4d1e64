#include "gallery/OutputLedger.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

#include <unistd.h>

#include "pictures/PictureFormats.h"

namespace keldora {

namespace {

std::optional<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string result(real);
  std::free(real);
  return result;
}

}  // namespace

OutputLedger::EntryFiles OutputLedger::FilesOf(size_t i) const {
  const auto [thumbnail, fullSize] = OutputFile::FilesOf(stems_[i]);
  // The third place is taken only by a video's clip.
  EntryFiles files{{{thumbnail, FileRole::kThumbnail}, {fullSize, FileRole::kFullSize}, {fullSize, FileRole::kClip}}, 2};
  if (const std::optional<OutputFile> clip = OutputFile::ClipOf(stems_[i], entries_[i].FileName))
    files.files[files.count++] = {*clip, FileRole::kClip};
  return files;
}

void OutputLedger::Load(uint64_t maxPictureBytes) {
  identity_ = ConverterIdentity(maxPictureBytes);
  decoders_ = DecoderIdentities();
  cwd_ = CurrentFolder();
  if (std::optional<std::string> real = RealPath(OutDir_)) {
    folder_ = *real;
    recordPath_ = RecordPathFor(folder_);
  }
  if (recordPath_) old_ = LoadRecord(*recordPath_, folder_);
  writers_.reserve(2 * stems_.size());
  for (size_t i = 0; i < stems_.size(); ++i)
    for (const EntryFile& file : FilesOf(i)) ++writers_[file.file];
  upToDate_.assign(entries_.size(), 0);
  sources_.resize(entries_.size());
}

// Three stat calls an entry, most of a re-run's time: shared out in even runs of
// entries among the threads. An entry left unchecked, for lack of a thread or of
// memory, is simply converted again.
void OutputLedger::CheckUpToDate(bool full, unsigned jobs) {
  if (!old_ || full || old_->identity != identity_) return;
  constexpr size_t kEntriesPerThread = 500;  // fewer are not worth a thread
  const size_t n = entries_.size();
  unsigned threads = jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, n / kEntriesPerThread + 1));
  const size_t run = (n + threads - 1) / threads;
  auto check = [this, n, run](size_t part) noexcept {
    ChangeTimeRules rules;
    try {
      for (size_t i = part * run; i < std::min(n, (part + 1) * run); ++i) upToDate_[i] = IsUpToDate(i, rules);
    } catch (const std::exception&) {
    }
  };
  std::vector<std::thread> others;
  size_t part = 1;
  for (; part < threads; ++part) {
    try {
      others.emplace_back(check, part);
    } catch (const std::exception&) {
      break;
    }
  }
  check(0);
  for (; part < threads; ++part) check(part);  // the threads that could not be started
  for (std::thread& t : others) t.join();
}

bool OutputLedger::IsUpToDate(size_t i, ChangeTimeRules& rules) const {
  const TEntry& e = entries_[i];
  if (e.FileName.find('\0') != std::string::npos) return false;
  // No source, nothing up to date: its names are not even built (a path of megabytes
  // names no file).
  const std::optional<FileState> source = StatFile(e.FileName, true, &rules);
  if (!source) return false;
  const std::string resolved = ResolvedSourcePath(e.FileName, cwd_);
  if (resolved.empty()) return false;
  for (const EntryFile& file : FilesOf(i)) {
    if (writers_.at(file.file) != 1) return false;
    const std::string name = file.file.Name();
    auto it = old_->files.find(name);
    if (it == old_->files.end() || !SourceMatches(it->second, resolved, source) ||
        !OutputMatches(it->second, file.role, StatFile(OutDir_ + "/" + name, false)))
      return false;
    // Read through a library that is not the one that read it then (an upgrade).
    const std::string& decoder = it->second.decoder;
    if (!DecoderIsCurrent(decoder, decoders_)) return false;
  }
  return true;
}

void OutputLedger::PictureDone(size_t i, bool written, bool damaged, const std::string& decoder) {
  if (!written) return;
  const EntryFiles files = FilesOf(i);
  for (const EntryFile& file : files) {
    const std::string name = file.file.Name();
    written_.insert(name);
    if (upToDate_[i]) {
      next_.files[name] = old_->files.at(name);
      continue;
    }
    // What a file was made from is claimed only when sure: one writer in this build
    // (a file two entries write holds whichever came last) and a source state that
    // describes what was read. Either way the file is on record as this program's.
    std::optional<FileState> now = StatFile(OutDir_ + "/" + name, false);
    if (!now) continue;
    const bool sure = sources_[i] && writers_.at(file.file) == 1 && !damaged;
    next_.files[name] =
        RecordedFile{file.role, *now, sure ? ResolvedSourcePath(entries_[i].FileName, cwd_) : std::string(),
                     sure ? *sources_[i] : FileState{}, decoder};
  }
}

void OutputLedger::PageWritten(const std::string& name) {
  written_.insert(name);
  if (std::optional<FileState> now = StatFile(OutDir_ + "/" + name, false))
    next_.files[name] = RecordedFile{FileRole::kPage, *now, {}, {}, {}};
}

void OutputLedger::Finish(bool prune, BuildFrontEnd& ui, const SourceGuard& sources) {
  if (old_) {
    for (const auto& [name, recorded] : old_->files) {
      if (written_.count(name)) {
        // Written again, then gone from under us: what the old record says
        // still holds while the file is as it was.
        if (!next_.files.count(name) && OutputMatches(recorded, recorded.role, StatFile(OutDir_ + "/" + name, false)))
          next_.files[name] = recorded;
        continue;
      }
      if (!OutputMatches(recorded, recorded.role, StatFile(OutDir_ + "/" + name, false))) continue;
      if (sources.IsSource(name)) continue;
      if (!prune) {
        next_.files[name] = recorded;
        continue;
      }
      const std::string path = OutDir_ + "/" + name;
      if (::unlink(path.c_str()) == 0) ui.ReportRemoval(path);
      else next_.files[name] = recorded;
    }
  }
  if (!recordPath_) return;
  next_.identity = identity_;
  next_.folder = folder_;
  SaveRecord(*recordPath_, next_);  // without a record the next build is a full one
}

}  // namespace keldora
