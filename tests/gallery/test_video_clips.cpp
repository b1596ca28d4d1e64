// Videos in a gallery: besides the picture made of it, a video that converts has its clip
// copied byte for byte as NAME + its extension, which its cell links. A stand-in converter
// writes the picture files here, so that the clips can be any bytes; tests/cli's gallery
// of real clips goes through the video reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "RecordingFrontEnd.h"
#include "TestSupport.h"
#include "base/AtomicFile.h"
#include "base/WriteError.h"
#include "gallery/GalleryBuild.h"
#include "pictures/ConvertPicture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

struct Recorder : testsupport::RecordingFrontEnd {
  std::map<size_t, std::string> problems;
  void PictureProblem(size_t i, std::string_view, const std::string& reason, bool) override { problems[i] = reason; }
};

// Writes both picture files of any source, as a reader of videos would from a frame,
// except for a source named "broken..." (which fails), "vanishing..." (removed once its
// picture is written, before the clip is copied) and "real..." (given to ConvertPicture).
struct StandIn {
  std::atomic<int> calls{0};
  keldora::ConvertResult operator()(const keldora::TEntry& entry, const std::string& out, std::string_view stem,
                                    const keldora::ConversionContext& limits) {
    ++calls;
    const std::string name = fs::path(std::string(entry.FileName)).filename().string();
    if (name.starts_with("real")) return keldora::ConvertPicture(entry.FileName, out, stem, limits);
    if (name.starts_with("broken")) return {false, "no frame", {}};
    keldora::WriteFileAtomically(out + "/tmb_" + std::string(stem) + ".jpg", "thumbnail of " + name);
    keldora::WriteFileAtomically(out + "/" + std::string(stem) + ".jpg", "frame of " + name);
    if (name.starts_with("vanishing")) fs::remove(std::string(entry.FileName));
    return {true, {}, {}};
  }
};

struct Gallery {
  TempDir dir;
  std::string sources = dir / "clips";
  std::string out = dir / "out";
  std::vector<std::string> names;
  StandIn convert;

  Gallery() { fs::create_directories(sources); }
  std::string Source(const std::string& name) const { return sources + "/" + name; }
  void Add(const std::string& name, const std::string& bytes) {
    testsupport::WriteFile(Source(name), bytes);
    names.push_back(name);
  }
  Recorder Run(bool prune = false) {
    std::string text;
    for (const std::string& name : names) text += "\"" + Source(name) + "\",\"\",\"\"\n";
    testsupport::WriteFile(dir / "export.txt", text);
    // A source's state is only trusted once it is older than the file system's time step.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Recorder ui;
    ui.exportFile = dir / "export.txt";
    ui.outDir = out;
    keldora::EntryList entries;
    keldora::BuildOptions options;
    options.prune = prune;
    options.convert = std::ref(convert);
    keldora::GalleryBuild(ui, entries, options);
    EXPECT_TRUE(ui.messages.empty());
    return ui;
  }
  std::string Index() const { return ReadFile(out + "/index.html"); }
};

std::string CellLink(const std::string& target, const std::string& stem) {
  return "<A HREF=\"" + target + "\"><IMG BORDER=0 SRC=\"tmb_" + stem + ".jpg\"";
}

struct FileIdentity {
  ino_t ino;
  struct timespec mtime;
  bool operator==(const FileIdentity& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

}  // namespace

TEST(VideoClips, CopiedByteForByteUnderTheLowerCasedExtension) {
  struct Case {
    std::string source, clip;
    size_t size;
  };
  // Larger than any one buffer of the copy, empty, and the other extensions' spellings.
  const std::vector<Case> cases = {
      {"trip.MOV", "trip.mov", (size_t{3} << 20) + 17}, {"beach.mp4", "beach.mp4", 1000},
      {"match.M2TS", "match.m2ts", 4096},               {"blank.webm", "blank.webm", 0},
  };
  Gallery g;
  for (size_t i = 0; i < cases.size(); ++i) g.Add(cases[i].source, RandomBytes(cases[i].size, static_cast<unsigned>(i)));
  g.Add("photo.jpg", "not a video");
  g.Run();

  std::set<std::string> expected = {"index.html", "photo.jpg", "tmb_photo.jpg"};
  const std::string index = g.Index();
  for (const Case& c : cases) {
    const std::string stem = fs::path(c.source).stem().string();
    expected.insert({c.clip, stem + ".jpg", "tmb_" + stem + ".jpg"});
    EXPECT_TRUE(ReadFile(g.out + "/" + c.clip) == ReadFile(g.Source(c.source))) << c.clip;
    EXPECT_NE(index.find(CellLink(c.clip, stem)), std::string::npos) << c.clip;
  }
  EXPECT_NE(index.find(CellLink("photo.jpg", "photo")), std::string::npos);
  const std::vector<std::string> files = testsupport::ListDir(g.out);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);  // no temporary file is left
}

TEST(VideoClips, ABuildIntoTheClipsFolderWritesNoCopyOverAClip) {
  Gallery g;
  g.out = g.sources;
  const std::string clip = RandomBytes(5000, 1), other = RandomBytes(300, 2);
  g.Add("a.mov", clip);
  g.Add("b.MOV", other);  // its copy b.mov is another name: it replaces nothing
  g.Run();
  EXPECT_TRUE(ReadFile(g.Source("a.mov")) == clip);
  EXPECT_TRUE(ReadFile(g.Source("a_2.mov")) == clip);
  EXPECT_TRUE(ReadFile(g.Source("b.MOV")) == other);
  EXPECT_TRUE(ReadFile(g.Source("b.mov")) == other);
  const std::vector<std::string> files = testsupport::ListDir(g.out);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"a.mov", "a_2.mov", "a_2.jpg", "tmb_a_2.jpg", "b.MOV", "b.mov", "b.jpg",
                                   "tmb_b.jpg", "index.html"}));
  EXPECT_NE(g.Index().find(CellLink("a_2.mov", "a_2")), std::string::npos);
}

TEST(VideoClips, ReRunCopiesAClipOnlyWhenItOrItsCopyChanged) {
  Gallery g;
  g.Add("a.mov", RandomBytes(20000, 3));
  g.Add("b.mov", RandomBytes(100, 4));
  g.Run();
  ASSERT_EQ(g.convert.calls, 2);
  const FileIdentity first = IdentityOf(g.out + "/a.mov");

  g.convert.calls = 0;
  Recorder again = g.Run();
  EXPECT_EQ(g.convert.calls, 0);
  EXPECT_EQ(again.reused, (std::set<size_t>{0, 1}));
  EXPECT_TRUE(IdentityOf(g.out + "/a.mov") == first);
  EXPECT_NE(g.Index().find(CellLink("a.mov", "a")), std::string::npos);

  // The source edited, and another copy removed: each of the two is made again.
  const std::string edited = RandomBytes(20000, 5);
  testsupport::WriteFile(g.Source("a.mov"), edited);
  fs::remove(g.out + "/b.mov");
  g.convert.calls = 0;
  g.Run();
  EXPECT_EQ(g.convert.calls, 2);
  EXPECT_TRUE(ReadFile(g.out + "/a.mov") == edited);
  EXPECT_TRUE(ReadFile(g.out + "/b.mov") == ReadFile(g.Source("b.mov")));
}

TEST(VideoClips, PruneRemovesTheCopyOfADroppedEntry) {
  Gallery g;
  g.Add("a.mov", RandomBytes(100, 6));
  g.Add("b.mp4", RandomBytes(100, 7));
  g.Run();
  ASSERT_TRUE(fs::exists(g.out + "/b.mp4"));
  g.names = {"a.mov"};
  const Recorder pruned = g.Run(true);
  EXPECT_EQ(std::set<std::string>(pruned.removed.begin(), pruned.removed.end()),
            (std::set<std::string>{g.out + "/b.mp4", g.out + "/b.jpg", g.out + "/tmb_b.jpg"}));
  const std::vector<std::string> files = testsupport::ListDir(g.out);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"a.mov", "a.jpg", "tmb_a.jpg", "index.html"}));
}

TEST(VideoClips, AVideoThatFailsIsAFailedPictureLinkingItsPictureName) {
  struct Case {
    std::string source, reason;
  };
  const std::vector<Case> cases = {
      {"broken.mov", "no frame"},
      {"vanishing.mp4", "the video could not be copied: No such file or directory"},
      // Given to the video reader: the start of a QuickTime file and then noise.
      {"realclip.mov", "Video: reading the container: Invalid data found when processing input"},
  };
  Gallery g;
  // The start of an ISO media file of the QuickTime brand.
  const std::string quickTime = std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20) + RandomBytes(500, 8);
  for (const Case& c : cases) g.Add(c.source, quickTime);
  const Recorder ui = g.Run();
  const std::string index = g.Index();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string stem = fs::path(cases[i].source).stem().string();
    EXPECT_EQ(ui.status[2 * i + 1], keldora::kConvertFailedLine) << cases[i].source;
    EXPECT_EQ(ui.problems.count(i) ? ui.problems.at(i) : "", cases[i].reason);
    EXPECT_NE(index.find(CellLink(stem + ".jpg", stem)), std::string::npos) << cases[i].source;
    EXPECT_FALSE(fs::exists(g.out + "/" + fs::path(cases[i].source).filename().string())) << cases[i].source;
  }
}

TEST(VideoClips, AFolderThatTakesNoCopyEndsTheBuild) {
  testsupport::TmpfsMount small(1 << 20, false);
  if (!small.mounted()) GTEST_SKIP() << small.why();
  Gallery g;
  g.out = small.path();
  g.Add("long.mov", RandomBytes(3 << 20, 9));
  Recorder ui;
  try {
    g.Run();
    ADD_FAILURE() << "the build went on";
  } catch (const keldora::WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + g.out + "/long.mov\": No space left on device");
  }
  const std::vector<std::string> files = testsupport::ListDir(g.out);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), (std::set<std::string>{"long.jpg", "tmb_long.jpg"}));
}
