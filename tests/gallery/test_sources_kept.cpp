// Builds into a folder that holds the pictures they are made from: no output replaces a
// source, however the folder reaches it, over two builds, a re-run and pruning; the pages
// link to the stems actually written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "RecordingFrontEnd.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "gallery/GalleryBuild.h"
#include "pictures/JpegEncoder.h"
#include "pictures/PictureFormats.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

using Recorder = testsupport::RecordingFrontEnd;

Recorder Build(const std::string& exportFile, const std::string& outDir, bool prune = false) {
  Recorder ui;
  ui.exportFile = exportFile;
  ui.outDir = outDir;
  keldora::EntryList entries;
  keldora::BuildOptions options;
  options.prune = prune;
  keldora::GalleryBuild(ui, entries, options);
  EXPECT_TRUE(ui.messages.empty());
  return ui;
}

void MakePicture(const std::string& path, int w, int h) {
  keldora::Picture p;
  keldora::AllocatePicture(p, w, h, keldora::ConversionContext::Default());
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint16_t>(i * 2654435761u);
  keldora::SaveJpeg(p, 90, path);
}

// The layout's folder links (hard or symbolic) made in `dir`, and its export of `sources`,
// each with the keyword "sea".
void LinkAndExport(const TempDir& dir, const std::vector<std::tuple<std::string, std::string, bool>>& links,
                   const std::vector<std::string>& sources) {
  for (const auto& [link, target, hard] : links) {
    fs::create_directories(fs::path(dir / link).parent_path());
    if (hard) fs::create_hard_link(dir / target, dir / link);
    else fs::create_directory_symlink(dir / target, dir / link);
  }
  std::string text;
  for (const std::string& source : sources) text += "\"" + dir / source + "\",\"c\",sea\n";
  testsupport::WriteFile(dir / "export.txt", text);
}

struct Kept {
  std::string bytes;
  struct timespec mtime;
  ino_t inode;
};

Kept Look(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {testsupport::ReadFile(path), st.st_mtim, st.st_ino};
}

std::pair<int, int> SizeOf(const std::string& path) {
  keldora::Picture p;
  testsupport::LoadPicture(path, p);
  return {p.width, p.height};
}

}  // namespace

TEST(SourcesKept, NoBuildReplacesAPictureItIsMadeFrom) {
  struct Layout {
    const char* what;
    // Files to make under the scratch folder (name, width, height), links to make
    // (link, target; hard when `hard`), the export's paths, and the output folder.
    std::vector<std::tuple<std::string, int, int>> pictures;
    std::vector<std::tuple<std::string, std::string, bool>> links;
    std::vector<std::string> sources;
    std::string outDir;
    std::vector<std::string> stems;
  };
  const Layout layouts[] = {
      {"the photo folder itself", {{"photos/Beach.jpg", 64, 40}, {"photos/Dune.jpg", 30, 50}}, {},
       {"photos/Beach.jpg", "photos/Dune.jpg"}, "photos", {"Beach_2", "Dune_2"}},
      {"a link to the photo folder", {{"photos/Beach.jpg", 64, 40}, {"photos/Dune.jpg", 30, 50}},
       {{"gallery", "photos", false}}, {"photos/Beach.jpg", "photos/Dune.jpg"}, "gallery", {"Beach_2", "Dune_2"}},
      {"the photo folder by a path of its own", {{"photos/Beach.jpg", 64, 40}}, {},
       {"photos/Beach.jpg"}, "photos/../photos/.", {"Beach_2"}},
      {"a hard link of a source", {{"elsewhere/Beach.jpg", 64, 40}}, {{"out/Beach.jpg", "elsewhere/Beach.jpg", true}},
       {"elsewhere/Beach.jpg"}, "out", {"Beach_2"}},
      {"a source named tmb_ + another's name", {{"a/Dune.jpg", 64, 40}, {"a/tmb_Dune.jpg", 30, 50}}, {},
       {"a/Dune.jpg", "a/tmb_Dune.jpg"}, "out", {"Dune", "tmb_Dune_2"}},
      {"a source named like another entry's stem",
       {{"a/harbour.jpg", 64, 40}, {"b/harbour.jpg", 30, 50}, {"photos/harbour_2.jpg", 50, 30}}, {},
       {"a/harbour.jpg", "b/harbour.jpg", "photos/harbour_2.jpg"}, "photos", {"harbour", "harbour_3", "harbour_2_2"}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    TempDir dir;
    for (const auto& [name, w, h] : l.pictures) {
      fs::create_directories(fs::path(dir / name).parent_path());
      MakePicture(dir / name, w, h);
    }
    LinkAndExport(dir, l.links, l.sources);
    std::map<std::string, Kept> before;
    for (const auto& [name, w, h] : l.pictures) before[name] = Look(dir / name);

    const std::string out = dir / l.outDir;
    // A source's state is only trusted once it is older than the file system's time step.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Build(dir / "export.txt", out);
    const Recorder again = Build(dir / "export.txt", out);
    const Recorder pruned = Build(dir / "export.txt", out, true);
    // Every picture of the export was up to date in the re-runs, and nothing was removed.
    std::set<size_t> all;
    for (size_t i = 0; i < l.sources.size(); ++i) all.insert(i);
    EXPECT_EQ(again.reused, all);
    EXPECT_EQ(pruned.reused, all);
    EXPECT_TRUE(pruned.removed.empty());

    for (const auto& [name, w, h] : l.pictures) {
      SCOPED_TRACE(name);
      const Kept now = Look(dir / name);
      EXPECT_TRUE(now.bytes == before[name].bytes);
      EXPECT_EQ(now.mtime.tv_sec, before[name].mtime.tv_sec);
      EXPECT_EQ(now.mtime.tv_nsec, before[name].mtime.tv_nsec);
      EXPECT_EQ(now.inode, before[name].inode);
    }
    const std::string index = testsupport::ReadFile(out + "/index.html");
    for (size_t i = 0; i < l.stems.size(); ++i) {
      const std::string& stem = l.stems[i];
      SCOPED_TRACE(stem);
      EXPECT_EQ(SizeOf(out + "/tmb_" + stem + ".jpg"), std::make_pair(240, 240));
      EXPECT_EQ(SizeOf(out + "/" + stem + ".jpg"),
                std::make_pair(std::get<1>(l.pictures[i]), std::get<2>(l.pictures[i])));
      EXPECT_NE(index.find("<A HREF=\"" + stem + ".jpg\"><IMG BORDER=0 SRC=\"tmb_" + stem + ".jpg\""),
                std::string::npos);
    }
  }
}

// A file an earlier build wrote, named as a source now, is the user's: pruning keeps it.
TEST(SourcesKept, PruningKeepsAnEarlierOutputThatIsNowASource) {
  TempDir dir;
  MakePicture(dir / "Beach.jpg", 64, 40);
  testsupport::WriteFile(dir / "export.txt", "\"" + dir / "Beach.jpg" + "\",\"c\",sea\n");
  Build(dir / "export.txt", dir / "out");
  const Kept copy = Look(dir / "out/Beach.jpg");
  testsupport::WriteFile(dir / "export.txt", "\"" + dir / "out/Beach.jpg" + "\",\"c\",sea\n");
  const Recorder pruned = Build(dir / "export.txt", dir / "out", true);
  EXPECT_EQ(pruned.removed, (std::vector<std::string>{dir / "out/tmb_Beach.jpg"}));
  EXPECT_TRUE(Look(dir / "out/Beach.jpg").bytes == copy.bytes);
  EXPECT_EQ(testsupport::ListDir(dir / "out"),
            (std::vector<std::string>{"Beach.jpg", "Beach_2.jpg", "index.html", "key_sea.html", "tmb_Beach_2.jpg"}));
}

// A page cannot give way to a source as a picture's files do: a build that would write
// one over a picture of the export, however the output folder reaches that picture, ends
// before any picture is converted, naming the page.
TEST(SourcesKept, APageOverASourceEndsTheBuild) {
  struct Layout {
    const char* what;
    std::vector<std::string> pictures;                         // made under the scratch folder
    std::vector<std::tuple<std::string, std::string, bool>> links;  // link, target, hard
    std::vector<std::string> sources;                          // the export's, each with keyword "sea"
    std::string outDir;
    std::string page;  // the page named in the fault; empty: the build goes ahead
  };
  const Layout layouts[] = {
      {"the index page in the photo folder", {"photos/a.jpg", "photos/index.html"}, {},
       {"photos/a.jpg", "photos/index.html"}, "photos", "index.html"},
      {"a keyword's page in the photo folder", {"photos/a.jpg", "photos/key_sea.html"}, {},
       {"photos/a.jpg", "photos/key_sea.html"}, "photos", "key_sea.html"},
      {"through a link to the photo folder", {"photos/key_sea.html"}, {{"gallery", "photos", false}},
       {"photos/key_sea.html"}, "gallery", "key_sea.html"},
      {"a hard link of a source", {"elsewhere/a.jpg"}, {{"out/index.html", "elsewhere/a.jpg", true}},
       {"elsewhere/a.jpg"}, "out", "index.html"},
      {"a page name this build does not write", {"photos/a.jpg", "photos/key_sky.html", "photos/index.htm"}, {},
       {"photos/a.jpg", "photos/key_sky.html", "photos/index.htm"}, "photos", ""},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    TempDir dir;
    for (const std::string& name : l.pictures) {
      fs::create_directories(fs::path(dir / name).parent_path());
      MakePicture(dir / name, 16, 8);
    }
    LinkAndExport(dir, l.links, l.sources);
    std::map<std::string, Kept> before;
    for (const std::string& name : l.pictures) before[name] = Look(dir / name);
    const std::string out = dir / l.outDir;
    const std::vector<std::string> listed = testsupport::ListDir(out);

    Recorder ui;
    ui.exportFile = dir / "export.txt";
    ui.outDir = out;
    keldora::EntryList entries;
    if (l.page.empty()) {
      keldora::GalleryBuild(ui, entries);
      EXPECT_TRUE(testsupport::FileExists(out + "/index.html"));
      EXPECT_TRUE(testsupport::FileExists(out + "/key_sea.html"));
    } else {
      try {
        keldora::GalleryBuild(ui, entries);
        ADD_FAILURE() << "the build went ahead";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + out + "/" + l.page + "\": it is a picture of the export");
      }
      EXPECT_TRUE(ui.status.empty()) << testing::PrintToString(ui.status);
      EXPECT_EQ(testsupport::ListDir(out), listed);
    }
    EXPECT_TRUE(ui.messages.empty());
    for (const std::string& name : l.pictures) {
      SCOPED_TRACE(name);
      const Kept now = Look(dir / name);
      EXPECT_TRUE(now.bytes == before[name].bytes);
      EXPECT_EQ(now.mtime.tv_nsec, before[name].mtime.tv_nsec);
      EXPECT_EQ(now.inode, before[name].inode);
    }
  }
}
