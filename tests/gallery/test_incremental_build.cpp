// Re-runs into the same output folder: a picture whose files are up to date is not
// converted again, yet the status log and every file end exactly as a full build
// into a fresh folder leaves them, whatever changed in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DngWriter.h"
#include "RecordingFrontEnd.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "base/AtomicFile.h"
#include "gallery/BuildRecord.h"
#include "gallery/GalleryBuild.h"
#include "pictures/readers/Readers.h"
#include "pictures/JpegEncoder.h"
#include "pictures/PictureFormats.h"
#include "pictures/RawDecoder.h"

namespace {

namespace fs = std::filesystem;
using keldora::TEntry;
using testsupport::TempDir;

using Recorder = testsupport::RecordingFrontEnd;

struct BuildResult {
  std::vector<std::string> status, removed;
  std::set<size_t> reused;
};

BuildResult Build(const std::string& exportFile, const std::string& outDir, bool full = false, bool prune = false,
                  unsigned jobs = 1) {
  Recorder ui;
  ui.exportFile = exportFile;
  ui.outDir = outDir;
  keldora::EntryList entries;
  keldora::BuildOptions options;
  options.jobs = jobs;
  options.full = full;
  options.prune = prune;
  keldora::GalleryBuild(ui, entries, options);
  EXPECT_TRUE(ui.messages.empty());
  return {ui.status, ui.removed, ui.reused};
}

std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : testsupport::ListDir(dir)) files[name] = testsupport::ReadFile(dir + "/" + name);
  return files;
}

// A full build of the same export into a fresh folder: the same status log, and every
// file it writes here with the same bytes. Files it does not write may be here only
// when named in `leftovers` (any, without it); they are returned.
std::set<std::string> CompareWithFreshBuild(const std::string& exportFile, const std::string& outDir,
                                            const BuildResult& result, const std::set<std::string>* leftovers) {
  TempDir fresh;
  const BuildResult reference = Build(exportFile, fresh / "out", true);
  EXPECT_EQ(result.status, reference.status);
  const auto want = Contents(fresh / "out"), got = Contents(outDir);
  std::set<std::string> extra;
  for (const auto& [name, bytes] : got)
    if (!want.count(name)) extra.insert(name);
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) ADD_FAILURE() << name << " is missing";
    else EXPECT_TRUE(it->second == bytes) << name << " differs";
  }
  if (leftovers) {
    for (const std::string& name : extra) EXPECT_TRUE(leftovers->count(name)) << name << " should not be there";
  }
  return extra;
}

void ExpectSameAsFreshBuild(const std::string& exportFile, const std::string& outDir, const BuildResult& result) {
  const std::set<std::string> none;
  CompareWithFreshBuild(exportFile, outDir, result, &none);
}

// A small JPEG whose pixels follow `seed`.
void MakePicture(const std::string& path, unsigned seed, int w = 48, int h = 32) {
  keldora::Picture p;
  keldora::AllocatePicture(p, w, h, keldora::ConversionContext::Default());
  std::mt19937 rng(seed);
  for (uint16_t& v : p.pixels) v = keldora::Widen8(rng() & 0xff);
  for (size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 0xffff;
  keldora::SaveJpeg(p, 90, path);
}

// A source's state is only trusted once it is older than the file system's time step.
void LetTimePass() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

struct timespec MtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

void SetMtime(const std::string& path, const struct timespec& t) {
  const struct timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Same size, same modification time, other bytes: only the change time and maybe the inode tell.
void RewriteKeepingSizeAndTime(const std::string& path, bool asNewFile) {
  std::string bytes = testsupport::ReadFile(path);
  const struct timespec t = MtimeOf(path);
  bytes[bytes.size() / 2] ^= 0x55;
  bytes[bytes.size() / 2 + 1] ^= 0x55;
  if (asNewFile) {
    testsupport::WriteFile(path + ".new", bytes);
    SetMtime(path + ".new", t);
    fs::rename(path + ".new", path);
  } else {
    testsupport::WriteFile(path, bytes);
    SetMtime(path, t);
  }
}

std::string RecordFileOf(const std::string& outDir) {
  return *keldora::RecordPathFor(fs::canonical(outDir).string());
}

struct Gallery {
  TempDir dir;
  std::string exportFile = dir / "export.txt";
  std::string out = dir / "out";
  std::vector<std::string> lines;

  std::string Source(const std::string& name) const { return dir / name; }
  void Add(const std::string& name, unsigned seed, const std::string& keywords = "sea") {
    fs::create_directories(fs::path(Source(name)).parent_path());
    if (!fs::exists(Source(name))) MakePicture(Source(name), seed);
    lines.push_back("\"" + Source(name) + "\",\"caption " + name + "\"," + keywords);
  }
  void Save() const {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    testsupport::WriteFile(exportFile, text);
  }
  BuildResult Run(bool full = false, bool prune = false, unsigned jobs = 1) const {
    Save();
    LetTimePass();
    return Build(exportFile, out, full, prune, jobs);
  }
};

TEST(IncrementalBuild, NothingChangedConvertsNothingAndLeavesEveryPicture) {
  Gallery g;
  for (unsigned i = 0; i < 4; ++i) g.Add("p" + std::to_string(i) + ".jpg", i);
  g.Add("broken.jpg", 9);
  testsupport::WriteFile(g.Source("broken.jpg"), "not a picture");
  const BuildResult first = g.Run();
  EXPECT_TRUE(first.reused.empty());
  const struct timespec before = MtimeOf(g.out + "/tmb_p0.jpg");

  for (unsigned jobs : {1u, 2u}) {
    const BuildResult again = g.Run(false, false, jobs);
    EXPECT_EQ(again.status, first.status);
    // The picture that failed is tried again; all others are reused.
    EXPECT_EQ(again.reused, (std::set<size_t>{0, 1, 2, 3}));
    ExpectSameAsFreshBuild(g.exportFile, g.out, again);
  }
  const struct timespec after = MtimeOf(g.out + "/tmb_p0.jpg");
  EXPECT_EQ(before.tv_sec, after.tv_sec);
  EXPECT_EQ(before.tv_nsec, after.tv_nsec);

  // --full converts everything again, with the same result.
  const BuildResult full = g.Run(true);
  EXPECT_TRUE(full.reused.empty());
  ExpectSameAsFreshBuild(g.exportFile, g.out, full);
}

// A large export is checked by several threads, each a run of entries: every entry must
// still be judged by its own files, at the ends of the runs too.
TEST(IncrementalBuild, ALargeExportIsCheckedEntryByEntry) {
  Gallery g;
  MakePicture(g.Source("a.jpg"), 1);
  MakePicture(g.Source("b.jpg"), 2);
  constexpr size_t kEntries = 1203;
  for (size_t i = 0; i < kEntries; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    fs::create_symlink(g.Source(i % 2 ? "a.jpg" : "b.jpg"), g.Source(name));
    g.Add(name, 0);
  }
  g.Run(false, false, 2);
  std::set<size_t> all;
  for (size_t i = 0; i < kEntries; ++i) all.insert(i);
  EXPECT_EQ(g.Run(false, false, 2).reused, all);

  // The first and last entries, and those around where two or three threads' runs meet.
  const std::set<size_t> changed = {0, 400, 401, 601, 602, 801, 802, kEntries - 1};
  for (size_t i : changed) {
    const std::string path = g.Source("p" + std::to_string(i) + ".jpg");
    fs::remove(path);
    MakePicture(path, static_cast<unsigned>(100 + i));
  }
  std::set<size_t> kept;
  std::set_difference(all.begin(), all.end(), changed.begin(), changed.end(), std::inserter(kept, kept.end()));
  for (unsigned jobs : {2u, 3u}) {
    const BuildResult again = g.Run(false, false, jobs);
    EXPECT_EQ(again.reused, jobs == 2 ? kept : all) << jobs << " jobs";
  }
  ExpectSameAsFreshBuild(g.exportFile, g.out, g.Run(false, false, 2));
}

// Each change, made after a first build, converts exactly the entries it concerns again.
TEST(IncrementalBuild, EachKindOfChangeConvertsWhatItTouches) {
  struct Case {
    const char* what;
    std::function<void(Gallery&)> change;
    std::set<size_t> reused;  // of entries a.jpg, b.jpg, c.jpg
  };
  const std::vector<Case> cases = {
      {"source rewritten in place, size and time kept", [](Gallery& g) { RewriteKeepingSizeAndTime(g.Source("b.jpg"), false); }, {0, 2}},
      {"source replaced by another file of the same size and time", [](Gallery& g) { RewriteKeepingSizeAndTime(g.Source("b.jpg"), true); }, {0, 2}},
      {"thumbnail deleted", [](Gallery& g) { fs::remove(g.out + "/tmb_c.jpg"); }, {0, 1}},
      {"full-size copy deleted", [](Gallery& g) { fs::remove(g.out + "/a.jpg"); }, {1, 2}},
      {"output edited by hand, size and time kept", [](Gallery& g) { RewriteKeepingSizeAndTime(g.out + "/a.jpg", false); }, {1, 2}},
      {"output replaced by hand, size and time kept", [](Gallery& g) { RewriteKeepingSizeAndTime(g.out + "/tmb_b.jpg", true); }, {0, 2}},
      {"export reordered", [](Gallery& g) { std::swap(g.lines[0], g.lines[2]); }, {0, 1, 2}},
      {"record damaged", [](Gallery& g) {
         const std::string path = RecordFileOf(g.out);
         const std::string text = testsupport::ReadFile(path);
         testsupport::WriteFile(path, text.substr(0, text.size() - 10));
       }, {}},
      {"record missing", [](Gallery& g) { fs::remove(RecordFileOf(g.out)); }, {}},
      {"record from another program version", [](Gallery& g) {
         const std::string path = RecordFileOf(g.out);
         std::optional<keldora::BuildRecord> record = keldora::ParseRecord(testsupport::ReadFile(path));
         ASSERT_TRUE(record);
         record->identity = "keldora-gallery 0.0; older rules";
         testsupport::WriteFile(path, keldora::SerializeRecord(*record));
       }, {}},
      {"record for another folder", [](Gallery& g) {
         const std::string path = RecordFileOf(g.out);
         std::optional<keldora::BuildRecord> record = keldora::ParseRecord(testsupport::ReadFile(path));
         ASSERT_TRUE(record);
         record->folder += "-elsewhere";
         testsupport::WriteFile(path, keldora::SerializeRecord(*record));
       }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gallery g;
    g.Add("a.jpg", 1);
    g.Add("b.jpg", 2);
    g.Add("c.jpg", 3);
    g.Run();
    c.change(g);
    const BuildResult again = g.Run();
    // After a reorder the indices name other pictures: a moved entry is still reused.
    EXPECT_EQ(again.reused, c.reused);
    ExpectSameAsFreshBuild(g.exportFile, g.out, again);
  }
}

// Each picture's record names the library that decoded it, where the format has one: a
// record made under another version of it converts those pictures again, and only those.
TEST(IncrementalBuild, ADecodingLibraryUpgradeConvertsOnlyItsPictures) {
  if (!testsupport::Installed("/usr/bin/heif-enc")) GTEST_SKIP() << "heif-enc is not installed (libheif-examples)";
  Gallery g;
  g.Add("a.jpg", 1);
  MakePicture(g.Source("b-source.jpg"), 2);
  ASSERT_EQ(testsupport::Shell("/usr/bin/heif-enc -q 50 '" + g.Source("b-source.jpg") + "' -o '" + g.Source("b.heic") +
                               "' >/dev/null 2>&1"),
            0);
  g.Add("b.heic", 0);
  g.Add("c.jpg", 3);
  g.Run();
  const std::string path = RecordFileOf(g.out);
  std::optional<keldora::BuildRecord> record = keldora::ParseRecord(testsupport::ReadFile(path));
  ASSERT_TRUE(record);
  const std::vector<std::string> now = keldora::DecoderIdentities();
  ASSERT_EQ(record->files.at("b.jpg").decoder, record->files.at("tmb_b.jpg").decoder);
  EXPECT_NE(std::find(now.begin(), now.end(), record->files.at("b.jpg").decoder), now.end());
  EXPECT_EQ(record->files.at("a.jpg").decoder, "");
  EXPECT_EQ(g.Run().reused, (std::set<size_t>{0, 1, 2}));
  for (const char* name : {"b.jpg", "tmb_b.jpg"}) record->files.at(name).decoder = "HEIF libheif 0.9.0";
  testsupport::WriteFile(path, keldora::SerializeRecord(*record));
  const BuildResult again = g.Run();
  EXPECT_EQ(again.reused, (std::set<size_t>{0, 2}));
  ExpectSameAsFreshBuild(g.exportFile, g.out, again);
}

TEST(IncrementalBuild, SharedNamesFollowTheirSourcesWhenTheExportChanges) {
  Gallery g;
  g.Add("one/x.jpg", 1);
  g.Add("two/x.jpg", 2);
  g.Add("tmb_x.jpg", 3);  // its full-size copy would be x's thumbnail: written as tmb_x_2
  g.Add("y.jpg", 4);
  g.Run();
  BuildResult again = g.Run();
  EXPECT_EQ(again.reused, (std::set<size_t>{0, 1, 2, 3}));
  ExpectSameAsFreshBuild(g.exportFile, g.out, again);
  EXPECT_TRUE(fs::exists(g.out + "/tmb_x_2.jpg"));

  // Swapped, the two x pictures swap stems x and x_2: both are converted again.
  std::swap(g.lines[0], g.lines[1]);
  again = g.Run();
  EXPECT_EQ(again.reused, (std::set<size_t>{2, 3}));
  ExpectSameAsFreshBuild(g.exportFile, g.out, again);

  // New entries at the front with distinct names shift no stem.
  g.lines.insert(g.lines.begin(), "\"" + g.Source("new.jpg") + "\",\"new\",sea");
  MakePicture(g.Source("new.jpg"), 5);
  again = g.Run();
  EXPECT_EQ(again.reused, (std::set<size_t>{1, 2, 3, 4}));
  ExpectSameAsFreshBuild(g.exportFile, g.out, again);
}

TEST(IncrementalBuild, RelativeSourcePathsAreTakenFromTheCurrentFolder) {
  TempDir a, b;
  MakePicture(a / "p.jpg", 1);
  MakePicture(b / "p.jpg", 2);
  const std::string exportFile = a / "export.txt", out = a / "out";
  testsupport::WriteFile(exportFile, "p.jpg,caption,sea\n");
  const fs::path cwd = fs::current_path();
  LetTimePass();
  fs::current_path(a.path());
  Build(exportFile, out);
  // The same text names another file from another folder.
  fs::current_path(b.path());
  const BuildResult again = Build(exportFile, out);
  EXPECT_TRUE(again.reused.empty());
  ExpectSameAsFreshBuild(exportFile, out, again);
  fs::current_path(cwd);
}

// Started elsewhere (a window started from the menu runs in the home folder), a relative
// path that names nothing from the current folder is taken beside the export file; one
// that names a file from the current folder is that file. The record keeps the path found.
TEST(IncrementalBuild, RelativePathsNamingNothingHereAreTakenBesideTheExport) {
  TempDir home, a;
  fs::create_directories(a / "pictures");
  MakePicture(a / "pictures/p.jpg", 1, 48, 32);
  MakePicture(a / "pictures/q.jpg", 2, 20, 30);
  fs::create_directories(home / "pictures");
  MakePicture(home / "pictures/q.jpg", 3, 30, 20);  // the current folder's wins
  testsupport::WriteFile(a / "export.txt", "pictures/p.jpg,p,sea\npictures/q.jpg,q,sea\n");
  const fs::path cwd = fs::current_path();
  LetTimePass();
  fs::current_path(home.path());
  for (const std::string& exportFile : {a / "export.txt", fs::relative(a / "export.txt").string()}) {
    SCOPED_TRACE(exportFile);
    Recorder ui;
    ui.exportFile = exportFile;
    ui.outDir = home / "out";
    keldora::EntryList entries;
    keldora::GalleryBuild(ui, entries);
    EXPECT_EQ(ui.status, (std::vector<std::string>{"Converting p", "Converting q", "Creating index.html",
                                                   "Creating key_sea.html"}));
    keldora::Picture p, q;
    testsupport::LoadPicture(home / "out/p.jpg", p);
    testsupport::LoadPicture(home / "out/q.jpg", q);
    EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(48, 32));
    EXPECT_EQ(std::make_pair(q.width, q.height), std::make_pair(30, 20));
  }
  // The same build again finds both up to date: the record holds the paths as found.
  const BuildResult again = Build(fs::relative(a / "export.txt").string(), home / "out");
  EXPECT_EQ(again.reused, (std::set<size_t>{0, 1}));
  fs::current_path(cwd);
}

TEST(IncrementalBuild, WithoutACacheFolderEveryBuildIsFull) {
  Gallery g;
  g.Add("a.jpg", 1);
  const std::string xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  g.Run();
  const BuildResult again = g.Run();
  ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  if (home) ::setenv("HOME", savedHome.c_str(), 1);
  EXPECT_TRUE(again.reused.empty());
  ExpectSameAsFreshBuild(g.exportFile, g.out, again);
}

// The rules themselves, for what the tests above cannot arrange on this machine.
TEST(BuildRecordRules, SourceAndOutputStatesMustMatchExactly) {
  keldora::RecordedFile recorded;
  recorded.role = keldora::FileRole::kThumbnail;
  recorded.sourcePath = "/photos/a.jpg";
  recorded.sourceState = {1, 2, 3, 4, 5, 6, 7, true};
  recorded.state = {9, 10, 11, 12, 13, 14, 15, true};
  EXPECT_TRUE(keldora::SourceMatches(recorded, "/photos/a.jpg", recorded.sourceState));
  EXPECT_FALSE(keldora::SourceMatches(recorded, "/photos/b.jpg", recorded.sourceState));
  EXPECT_FALSE(keldora::SourceMatches(recorded, "/photos/a.jpg", std::nullopt));
  for (int field = 0; field < 7; ++field) {
    keldora::FileState s = recorded.sourceState;
    uint64_t* u[] = {&s.dev, &s.ino, &s.size};
    int64_t* t[] = {&s.mtimeSec, &s.mtimeNsec, &s.ctimeSec, &s.ctimeNsec};
    if (field < 3) ++*u[field];
    else ++*t[field - 3];
    EXPECT_FALSE(keldora::SourceMatches(recorded, "/photos/a.jpg", s)) << "field " << field;
  }
  // A file system without change times proves nothing.
  keldora::RecordedFile noCtime = recorded;
  noCtime.sourceState.hasChangeTime = false;
  EXPECT_FALSE(keldora::SourceMatches(noCtime, "/photos/a.jpg", noCtime.sourceState));

  EXPECT_TRUE(keldora::OutputMatches(recorded, keldora::FileRole::kThumbnail, recorded.state));
  EXPECT_FALSE(keldora::OutputMatches(recorded, keldora::FileRole::kFullSize, recorded.state));
  EXPECT_FALSE(keldora::OutputMatches(recorded, keldora::FileRole::kThumbnail, std::nullopt));
  keldora::FileState edited = recorded.state;
  ++edited.mtimeNsec;
  EXPECT_FALSE(keldora::OutputMatches(recorded, keldora::FileRole::kThumbnail, edited));
}

// A RAW picture is made by LibRaw, whose version the record keeps with the route it took:
// another LibRaw converts the RAW pictures again and nothing else.
TEST(IncrementalBuild, AnotherLibRawConvertsOnlyTheRawPictures) {
  Gallery g;
  g.Add("a.jpg", 1);
  testsupport::DngPicture raw;
  raw.width = 64;
  raw.height = 48;
  raw.cfa = testsupport::DngTestPattern(raw.width, raw.height);
  testsupport::WriteFile(g.Source("b.dng"), testsupport::MakeDng(raw));
  g.Add("b.dng", 0);
  g.Run();
  const std::string path = RecordFileOf(g.out);
  std::optional<keldora::BuildRecord> record = keldora::ParseRecord(testsupport::ReadFile(path));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->files.at("b.jpg").decoder, "RAW " + keldora::RawLibrary() + ", developed");
  EXPECT_EQ(record->files.at("tmb_b.jpg").decoder, "RAW " + keldora::RawLibrary() + ", developed");
  EXPECT_EQ(record->files.at("a.jpg").decoder, "");
  EXPECT_EQ(g.Run().reused, (std::set<size_t>{0, 1}));

  for (auto& [name, file] : record->files)
    if (!file.decoder.empty()) file.decoder = "RAW LibRaw 0.19.5, developed";
  testsupport::WriteFile(path, keldora::SerializeRecord(*record));
  const BuildResult again = g.Run();
  EXPECT_EQ(again.reused, std::set<size_t>{0});
  ExpectSameAsFreshBuild(g.exportFile, g.out, again);
  EXPECT_EQ(g.Run().reused, (std::set<size_t>{0, 1}));
}

TEST(BuildRecordRules, RecordRoundTripsAndRefusesAnyDamage) {
  keldora::BuildRecord record;
  record.identity = "id";
  record.folder = "/out";
  keldora::RecordedFile pic;
  pic.role = keldora::FileRole::kFullSize;
  pic.state = {0, 1, 2, 3, 4, 5, 6, true};
  pic.sourcePath = "/a \"b\"\n:7\x01\xFF end";
  pic.sourceState = {7, 8, 9, 10, 11, 12, 13, false};
  pic.decoder = "HEIF libheif 1.15.1";
  record.files["x y.jpg"] = pic;
  record.files["index.html"] = keldora::RecordedFile{keldora::FileRole::kPage, {1, 1, 1, 1, 1, 1, 1, true}, {}, {}, {}};
  const std::string text = keldora::SerializeRecord(record);
  std::optional<keldora::BuildRecord> back = keldora::ParseRecord(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(keldora::SerializeRecord(*back), text);
  EXPECT_EQ(back->files.at("x y.jpg").sourcePath, pic.sourcePath);
  EXPECT_EQ(back->files.at("x y.jpg").sourceState, pic.sourceState);
  EXPECT_EQ(back->files.at("x y.jpg").decoder, pic.decoder);
  // Every cut-short record, and one with a byte changed in its framing, is refused.
  for (size_t n = 0; n < text.size(); ++n) EXPECT_FALSE(keldora::ParseRecord(text.substr(0, n))) << n;
  EXPECT_FALSE(keldora::ParseRecord(text + "x"));
  std::string wrongLength = text;
  wrongLength.replace(wrongLength.find("2:id"), 4, "3:id");
  EXPECT_FALSE(keldora::ParseRecord(wrongLength));
}

// A long random run of the changes above, one build after each, every build held to
// a full build of the same export into a fresh folder. Pruning keeps the folders equal
// when pictures leave the export; only a lost record leaves the files it knew behind.
TEST(IncrementalBuild, RandomChangesAlwaysEndAsAFullBuild) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  Gallery g;
  // Sources: distinct names, a shared name in two folders, and a name that meets a thumbnail.
  const std::vector<std::string> pool = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "one/x.jpg", "two/x.jpg", "tmb_a.jpg", "x_2.jpg"};
  unsigned nextSeed = 100;
  for (const std::string& name : pool) {
    fs::create_directories(fs::path(g.Source(name)).parent_path());
    MakePicture(g.Source(name), nextSeed++);
  }
  const char* keywords[] = {"sea", "sky", "sea,sky", "ac/dc", "night"};
  auto lineFor = [&](const std::string& name) {
    return "\"" + g.Source(name) + "\",\"caption " + name + "\"," + keywords[rng() % 5];
  };
  for (int i = 0; i < 4; ++i) g.lines.push_back(lineFor(pool[rng() % pool.size()]));

  size_t reusedTotal = 0;
  std::set<std::string> leftovers;  // files a lost record knew of: no build knows them any more
  for (int step = 0; step < 40; ++step) {
    const unsigned op = rng() % 9;
    SCOPED_TRACE("step " + std::to_string(step) + ", change " + std::to_string(op));
    const std::string name = pool[rng() % pool.size()];
    switch (op) {
      case 0: g.lines.push_back(lineFor(name)); break;
      case 1: if (!g.lines.empty()) g.lines.erase(g.lines.begin() + rng() % g.lines.size()); break;
      case 2: std::shuffle(g.lines.begin(), g.lines.end(), rng); break;
      case 3: MakePicture(g.Source(name), nextSeed++, 32 + rng() % 40, 32 + rng() % 40); break;
      case 4: RewriteKeepingSizeAndTime(g.Source(name), rng() % 2); break;
      case 5: testsupport::WriteFile(g.Source(name), "no picture"); break;
      case 6: {
        std::vector<std::string> outputs;
        if (!fs::exists(g.out)) break;
        for (const std::string& f : testsupport::ListDir(g.out)) outputs.push_back(f);
        if (outputs.empty()) break;
        const std::string victim = g.out + "/" + outputs[rng() % outputs.size()];
        if (rng() % 2) fs::remove(victim);
        else RewriteKeepingSizeAndTime(victim, rng() % 2);
        break;
      }
      case 7: if (!fs::exists(g.out)) break;
              if (rng() % 2) fs::remove(RecordFileOf(g.out));
              else testsupport::WriteFile(RecordFileOf(g.out), "keldora-gallery build record 2\nidentity 3:");
              break;
      case 8: break;  // nothing changed
    }
    const BuildResult result = g.Run(false, true, 1 + rng() % 2);
    reusedTotal += result.reused.size();
    const std::set<std::string> extra = CompareWithFreshBuild(g.exportFile, g.out, result, op == 7 ? nullptr : &leftovers);
    if (op == 7) leftovers.insert(extra.begin(), extra.end());
    if (HasFailure()) break;
  }
  EXPECT_GT(reusedTotal, 0u);  // the run did exercise reuse
}

}  // namespace

namespace {

struct FileStamp {
  ino_t ino;
  struct timespec mtime;
  bool operator==(const FileStamp& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::map<std::string, FileStamp> Stamps(const std::string& dir) {
  std::map<std::string, FileStamp> stamps;
  for (const std::string& name : testsupport::ListDir(dir)) {
    struct stat st {};
    EXPECT_EQ(::lstat((dir + "/" + name).c_str(), &st), 0);
    stamps[name] = {st.st_ino, st.st_mtim};
  }
  return stamps;
}

// Upload tools go by modification time: a file whose bytes do not change keeps it,
// in full builds too; a changed caption touches only the pages that show it.
TEST(UnchangedFiles, KeepTheirTimeEvenInAFullBuild) {
  Gallery g;
  g.Add("a.jpg", 1, "sea");
  g.Add("b.jpg", 2, "sky");
  g.Run(true);
  const auto before = Stamps(g.out);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite would show a later time
  g.Run(true);
  EXPECT_EQ(Stamps(g.out), before);

  g.lines[1] = "\"" + g.Source("b.jpg") + "\",\"another caption\",sky";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g.Run(true);
  const auto after = Stamps(g.out);
  std::set<std::string> changed;
  for (const auto& [name, stamp] : after)
    if (!(before.at(name) == stamp)) changed.insert(name);
  EXPECT_EQ(changed, (std::set<std::string>{"index.html", "key_sky.html"}));
}

// The same whether the bytes come whole or a piece at a time (as pages do), in pieces that
// end anywhere against the reads of the old file.
TEST(UnchangedFiles, OnlyTheSameBytesInARegularFileAreKept) {
  struct Case {
    const char* what;
    std::string existing;
    bool symlink;
    bool kept;
  };
  const std::string bytes = "the new bytes\n";
  std::string many(200000, 'x');  // more than one read of the old file
  for (size_t i = 0; i < many.size(); i += 97) many[i] = static_cast<char>('a' + i % 26);
  std::string lastDiffers = many;
  lastDiffers.back() = '!';
  const std::vector<Case> cases = {
      {"same bytes", bytes, false, true},
      {"same size, other bytes", "the old bytes\n", false, false},
      {"shorter", "the new", false, false},
      {"longer", bytes + "x", false, false},
      {"empty", "", false, false},
      {"a link to a file with the same bytes", bytes, true, false},
      {"many same bytes", many, false, true},
      {"many bytes, the last one other", lastDiffers, false, false},
      {"many bytes, one fewer", many.substr(0, many.size() - 1), false, false},
  };
  for (const bool inPieces : {false, true}) {
    for (const Case& c : cases) {
      const std::string& want = c.existing.size() < 1000 ? bytes : many;
      SCOPED_TRACE(std::string(c.what) + (inPieces ? ", in pieces" : ", whole"));
      TempDir dir;
      const std::string path = dir / "page.html";
      if (c.symlink) {
        testsupport::WriteFile(dir / "elsewhere", c.existing);
        fs::create_symlink(dir / "elsewhere", path);
      } else {
        testsupport::WriteFile(path, c.existing);
      }
      const auto before = Stamps(dir.path());
      int runs = 0;
      if (inPieces) {
        keldora::WriteFileAtomicallyInPieces(path, [&](const keldora::PieceSink& sink) {
          ++runs;
          for (size_t at = 0; at < want.size(); at += 4099) sink(std::string_view(want).substr(at, 4099));
        });
      } else {
        keldora::WriteFileAtomically(path, want);
      }
      EXPECT_EQ(testsupport::ReadFile(path), want);
      EXPECT_EQ(Stamps(dir.path()).at("page.html") == before.at("page.html"), c.kept);
      // Held against a regular old file (a link is not even read), then again only to be
      // written where it differed.
      if (inPieces) {
        EXPECT_EQ(runs, c.kept || c.symlink ? 1 : 2);
      }
      EXPECT_EQ(fs::is_symlink(path), false);
      // No temporary file is left either way.
      EXPECT_EQ(testsupport::ListDir(dir.path()).size(), c.symlink ? 2u : 1u);
      if (c.symlink) {
        EXPECT_EQ(testsupport::ReadFile(dir / "elsewhere"), c.existing);
      }
    }
  }
}

}  // namespace
