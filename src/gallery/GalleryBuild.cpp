#include "gallery/GalleryBuild.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "gallery/BuildRecord.h"
#include "gallery/ConvertWorkers.h"
#include "gallery/ExportReader.h"
#include "gallery/KeywordIndex.h"
#include "gallery/OutputStems.h"
#include "gallery/SourceGuard.h"
#include "base/Concat.h"
#include "base/SystemPath.h"
#include "base/TemporaryFiles.h"
#include "pages/PageWriter.h"
#include "pictures/ConvertPicture.h"
#include "pictures/PictureFormats.h"

namespace keldora {

namespace {

// Leading and trailing characters with codes up to 32 go.
std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return std::string(text.substr(b, e - b));
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// mkdir -p, top level first. An existing folder counts as success.
bool CreateFolders(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    if (path[pos - 1] == '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const SystemPath& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A relative picture path is the current folder's; when nothing is there under it but
// there is beside the export file, that is the one meant (a window started from the
// menu runs in the home folder).
void FindBesideExport(EntryList& Entries, const std::string& ExportFile) {
  const size_t slash = ExportFile.rfind('/');
  if (slash == std::string::npos) return;  // the export is in the current folder
  const std::string_view folder = std::string_view(ExportFile).substr(0, slash + 1);
  for (size_t i = 0; i < Entries.size(); ++i) {
    const std::string_view path = Entries[i].FileName;
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string_view::npos || Exists(SystemPath(path)))
      continue;
    if (Exists(SystemPath({folder, path}))) Entries.SetFileName(i, Concat({folder, path}));
  }
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string result(real);
  std::free(real);
  return result;
}

// A picture's files give way to a source by taking another stem; a page cannot, its name
// being what the links lead to. So a build that would write a page over one of the
// export's pictures ends before any work is done.
void RefusePagesOverSources(const std::string& OutDir, const KeywordIndex& keywords, const SourceGuard& sources) {
  auto refuse = [&](const std::string& page) {
    if (sources.IsSource(page))
      throw std::runtime_error("Cannot create file \"" + OutDir + "/" + page + "\": it is a picture of the export");
  };
  refuse("index.html");
  for (const std::string& page : keywords.pageFiles)
    if (!page.empty()) refuse(page);
}

// What this build knows of its output folder from the last one, and what it learns.
class OutputLedger {
public:
  OutputLedger(const std::string& OutDir, const std::vector<TEntry>& entries, const std::vector<EntryText>& stems,
               const BuildOptions& options)
      : OutDir_(OutDir), entries_(entries), stems_(stems), identity_(ConverterIdentity(options.limits.maxBytes)) {
    if (std::optional<std::string> real = RealPath(OutDir)) {
      folder_ = *real;
      recordPath_ = RecordPathFor(folder_);
    }
    if (recordPath_) old_ = LoadRecord(*recordPath_, folder_);
    writers_.reserve(2 * stems_.size());
    for (const EntryText& stem : stems_) {
      const auto [thumbnail, fullSize] = OutputFile::FilesOf(stem);
      ++writers_[thumbnail];
      ++writers_[fullSize];
    }
    upToDate_.assign(entries_.size(), 0);
    sources_.resize(entries_.size());
    if (old_ && !options.full && old_->identity == identity_) CheckUpToDate(options.jobs);
  }

  const std::vector<char>& upToDate() const { return upToDate_; }
  std::vector<std::optional<FileState>>& sourceStates() { return sources_; }
  bool recording() const { return recordPath_.has_value(); }

  // `damaged`: written from a damaged file, whose damage is told only when it is
  // converted, so it is never taken as up to date.
  // `decoder`: the DecoderIdentity of the reader that decoded it.
  void PictureDone(size_t i, bool written, bool damaged, const std::string& decoder) {
    if (!written) return;
    const auto [thumbnail, fullSize] = OutputFile::FilesOf(stems_[i]);
    const OutputFile files[2] = {thumbnail, fullSize};
    const std::string names[2] = {thumbnail.Name(), fullSize.Name()};
    const FileRole roles[2] = {FileRole::kThumbnail, FileRole::kFullSize};
    for (const std::string& name : names) written_.insert(name);
    if (upToDate_[i]) {
      for (const std::string& name : names) next_.files[name] = old_->files.at(name);
      return;
    }
    // What a file was made from is claimed only when sure: one writer in this build
    // (a file two entries write holds whichever came last) and a source state that
    // describes what was read. Either way the file is on record as this program's.
    for (int k = 0; k < 2; ++k) {
      std::optional<FileState> now = StatFile(OutDir_ + "/" + names[k], false);
      if (!now) continue;
      const bool sure = sources_[i] && writers_.at(files[k]) == 1 && !damaged;
      next_.files[names[k]] =
          RecordedFile{roles[k], *now, sure ? ResolvedSourcePath(entries_[i].FileName, cwd_) : std::string(),
                       sure ? *sources_[i] : FileState{}, decoder};
    }
  }

  void PageWritten(const std::string& name) {
    written_.insert(name);
    if (std::optional<FileState> now = StatFile(OutDir_ + "/" + name, false))
      next_.files[name] = RecordedFile{FileRole::kPage, *now, {}, {}, {}};
  }

  // The earlier builds' files this one did not write: kept on record while they are as
  // left, or removed when pruning. A file changed since, or that is now a source, is
  // not ours any more.
  void Finish(bool prune, BuildFrontEnd& ui, const SourceGuard& sources) {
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

private:
  // Three stat calls an entry, most of a re-run's time: shared out in even runs of
  // entries among as many threads as pictures are converted at once. An entry left
  // unchecked, for lack of a thread or of memory, is simply converted again.
  void CheckUpToDate(unsigned jobs) {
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

  bool IsUpToDate(size_t i, ChangeTimeRules& rules) const {
    const TEntry& e = entries_[i];
    if (e.FileName.find('\0') != std::string::npos) return false;
    // No source, nothing up to date: its names are not even built (a path of megabytes
    // names no file).
    const std::optional<FileState> source = StatFile(e.FileName, true, &rules);
    if (!source) return false;
    const std::string resolved = ResolvedSourcePath(e.FileName, cwd_);
    if (resolved.empty()) return false;
    const auto [thumbnail, fullSize] = OutputFile::FilesOf(stems_[i]);
    const OutputFile files[2] = {thumbnail, fullSize};
    const FileRole roles[2] = {FileRole::kThumbnail, FileRole::kFullSize};
    for (int k = 0; k < 2; ++k) {
      if (writers_.at(files[k]) != 1) return false;
      const std::string name = files[k].Name();
      auto it = old_->files.find(name);
      if (it == old_->files.end() || !SourceMatches(it->second, resolved, source) ||
          !OutputMatches(it->second, roles[k], StatFile(OutDir_ + "/" + name, false)))
        return false;
      // Read through a library that is not the one that read it then (an upgrade).
      const std::string& decoder = it->second.decoder;
      if (!DecoderIsCurrent(decoder, decoders_)) return false;
    }
    return true;
  }

  const std::string& OutDir_;
  const std::vector<TEntry>& entries_;
  const std::vector<EntryText>& stems_;
  const std::string identity_;
  const std::vector<std::string> decoders_ = DecoderIdentities();
  const std::string cwd_ = CurrentFolder();  // what relative sources are taken from
  std::string folder_;
  std::optional<std::string> recordPath_;
  std::optional<BuildRecord> old_;
  std::unordered_map<OutputFile, int, OutputFile::Hash> writers_;  // views of the stems
  std::vector<char> upToDate_;
  std::vector<std::optional<FileState>> sources_;
  std::unordered_set<std::string> written_;
  BuildRecord next_;
};

}  // namespace

void GalleryBuild(BuildFrontEnd& ui, EntryList& Entries, const BuildOptions& options) {
  ui.ClearStatus();

  const std::string ExportFile = Trim(ui.ExportFileText());
  if (ExportFile.empty()) {
    ui.ShowMessage("Select a gallery file first");
    ui.FocusExportFile();
    return;
  }
  if (!IsExistingFile(ExportFile)) {
    ui.ShowMessage("The file \"" + ExportFile + "\" does not exist.");
    return;
  }
  const std::string OutDir = Trim(ui.OutputDirText());
  if (OutDir.empty()) {
    ui.ShowMessage("Select an output directory");
    ui.FocusOutputDir();
    return;
  }

  bool utf8 = false;
  {
    std::string refusal;
    std::optional<ExportLines> lines = LoadExportLines(ExportFile, refusal);
    if (!lines) {
      ui.ShowMessage("Failed to load \"" + ExportFile + "\"" + (refusal.empty() ? "" : ": " + refusal));
      return;
    }
    utf8 = lines->utf8;
    Entries = ParseExportLines(std::move(*lines));
  }  // the list of lines is released before any picture is converted; the entries keep the text
  FindBesideExport(Entries, ExportFile);

  if (!CreateFolders(OutDir)) {
    ui.ShowCreateDirFailure("Failed to create directory \"" + OutDir + "\"");
    return;
  }
  ui.InputsAccepted(Entries.size());
  // What builds killed part-way left behind would otherwise be published with the gallery.
  RemoveStaleTemporaryFiles(OutDir);
  // A folder that takes no file is told now, before any picture is decoded for nothing.
  CheckFolderTakesFiles(OutDir);

  const std::vector<TEntry>& entries = Entries.entries();
  const KeywordIndex keywords = BuildKeywordIndex(entries);
  const SourceGuard sources(OutDir, entries);
  RefusePagesOverSources(OutDir, keywords, sources);
  const std::vector<EntryText> stems =
      AssignOutputStems(entries, [&sources](const OutputFile& file) { return sources.IsSource(file); });

  OutputLedger ledger(OutDir, entries, stems, options);
  ConvertRequest request{entries, stems, OutDir, options.jobs, options.limits, {}};  // finished: below
  request.upToDate = &ledger.upToDate();
  request.stop = options.stop;
  if (ledger.recording()) request.sourceStates = &ledger.sourceStates();
  const size_t total = Entries.size();
  std::atomic<size_t> finished{0}, failed{0};
  ui.PicturesFinished(0, 0, total);
  request.finished = [&](bool ok) {
    const size_t bad = ok ? failed.load() : failed.fetch_add(1) + 1;
    ui.PicturesFinished(finished.fetch_add(1) + 1, bad, total);
  };
  const bool converted = ConvertAll(
      request,
      [&](size_t i) {
        if (ledger.upToDate()[i]) ui.PictureReused(i);
        ui.AppendStatusParts("Converting ", entries[i].Name);
      },
      [&](size_t i, const ConvertResult& result) {
        if (!result.written) ui.AppendStatus(kConvertFailedLine);
        if (!result.reason.empty())
          ui.PictureProblem(i, entries[i].FileName, result.reason, !result.written);
        ledger.PictureDone(i, result.written, !result.reason.empty(), result.decoder);
        ui.PicturesDone(i + 1, total);
      });
  if (!converted || (options.stop && options.stop->load())) {
    // Nothing is pruned: what this build did not get to is still the last one's.
    ledger.Finish(false, ui, sources);
    ui.BuildStopped(finished.load(), total);
    return;
  }

  const PageSource pages{entries, stems, &keywords.renamedPages, utf8};
  ui.AppendStatus("Creating index.html");
  std::string scratch;
  WritePage("Full Gallery", OutDir + "/index.html", pages, nullptr, scratch);
  ledger.PageWritten("index.html");

  for (size_t k = 0; k < keywords.AllKeywords.size(); ++k) {
    const std::string& keyword = keywords.AllKeywords[k];
    if (keyword.empty()) continue;
    const std::string& fileName = keywords.pageFiles[k];
    ui.AppendStatus("Creating " + fileName);
    WritePage("Images for keyword: " + keyword, OutDir + "/" + fileName, pages, &keywords.entriesOf[k], scratch);
    ledger.PageWritten(fileName);
  }
  ledger.Finish(options.prune, ui, sources);
  ui.GalleryWritten(OutDir + "/index.html");
}

}  // namespace keldora
