// The output folder going wrong under a build: read-only, removed part-way, full, or
// refusing a page's name. A folder that takes no more files ends the build there with the
// system's reason, a page that cannot be written too, and no final file name ever holds
// an empty or half-written file, nor is any temporary file left.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "RecordingFrontEnd.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "gallery/GalleryBuild.h"
#include "pictures/JpegEncoder.h"
#include "pictures/PictureFile.h"
#include "pictures/PictureFormats.h"

namespace {

using keldora::TEntry;
using testsupport::TempDir;

struct Recorder : testsupport::RecordingFrontEnd {
  std::function<void(const std::string&)> onStatus;

  void AppendStatus(const std::string& line) override {
    RecordingFrontEnd::AppendStatus(line);
    if (onStatus) onStatus(line);
  }
};

// Noise compresses badly, so the sizes of the outputs are predictable enough to fill a disk.
void MakeNoiseJpeg(const std::string& path, int w, int h) {
  keldora::Picture p;
  keldora::AllocatePicture(p, w, h, keldora::ConversionContext::Default());
  std::mt19937 rng(w * 31 + h);
  for (uint16_t& v : p.pixels) v = keldora::Widen8(rng() & 0xff);
  keldora::SaveJpeg(p, 95, path);
}

// Pictures a, b, c (600 x 400) and an export naming them with keywords "sea" and `lastKeyword`.
std::string MakeExport(const TempDir& in, const std::string& lastKeyword = "sky") {
  std::string text;
  for (const char* name : {"a", "b", "c"}) {
    MakeNoiseJpeg(in / (std::string(name) + ".jpg"), 600, 400);
    text += in / (std::string(name) + ".jpg") + ",caption " + name + ",sea," + lastKeyword + "\n";
  }
  testsupport::WriteFile(in / "export.txt", text);
  return in / "export.txt";
}

// Every file left in `dir` is complete: pages end with their count line, JPEGs decode
// to their end. Nothing else (no temporary file) is there. Returns the names.
std::vector<std::string> CheckEveryFileComplete(const std::string& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  names = testsupport::ListDir(dir);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string bytes = testsupport::ReadFile(dir + "/" + name);
    if (name.ends_with(".html")) {
      EXPECT_TRUE(bytes.ends_with(" images</B></BODY></HTML>\r\n"));
    } else {
      EXPECT_TRUE(name.ends_with(".jpg"));
      EXPECT_TRUE(bytes.ends_with("\xFF\xD9"));
      keldora::Picture p;
      EXPECT_NO_THROW(testsupport::LoadPicture(dir + "/" + name, p));
      EXPECT_EQ(p.width, name.starts_with("tmb_") ? 240 : 600);
    }
  }
  return names;
}

std::vector<std::string> Lines(std::initializer_list<std::string> lines) { return lines; }

// Pictures opened for decoding, as the mapping hook sees them.
std::atomic<int> g_picturesOpened{0};
void CountOpened(const std::string&) { ++g_picturesOpened; }

void ExpectBuildEndsWith(Recorder& ui, keldora::EntryList& entries, const std::string& message) {
  try {
    keldora::GalleryBuild(ui, entries);
    ADD_FAILURE() << "the build should have failed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
  EXPECT_TRUE(ui.messages.empty());
}

TEST(OutputFaults, ReadOnlyFolder) {
  TempDir in;
  Recorder ui;
  ui.exportFile = MakeExport(in);
  keldora::EntryList entries;

  // Root ignores a folder's rights, but not a file system mounted read-only.
  testsupport::TmpfsMount readOnly(1 << 20, true);
  TempDir plain;
  if (readOnly.mounted()) {
    ui.outDir = readOnly.path();
  } else if (geteuid() != 0) {
    ASSERT_EQ(chmod(plain.path().c_str(), 0555), 0);
    ui.outDir = plain.path();
  } else {
    GTEST_SKIP() << readOnly.why();
  }
  // Told before any picture is opened.
  g_picturesOpened = 0;
  keldora::SetPictureOpenedHookForTesting(CountOpened);
  ExpectBuildEndsWith(ui, entries,
                      "Cannot create file in \"" + ui.outDir + "\": " +
                          (readOnly.mounted() ? "Read-only file system" : "Permission denied"));
  keldora::SetPictureOpenedHookForTesting(nullptr);
  EXPECT_EQ(g_picturesOpened, 0);
  EXPECT_TRUE(ui.status.empty());
  EXPECT_TRUE(CheckEveryFileComplete(ui.outDir).empty());
}

TEST(OutputFaults, FolderRemovedDuringTheBuild) {
  TempDir in, out;
  Recorder ui;
  ui.exportFile = MakeExport(in);
  ui.outDir = out / "gallery";
  ui.onStatus = [&](const std::string& line) {
    if (line == "Converting b") std::filesystem::remove_all(ui.outDir);
  };
  keldora::EntryList entries;
  ExpectBuildEndsWith(ui, entries, "Cannot create file \"" + ui.outDir + "/tmb_b.jpg\": No such file or directory");
  EXPECT_EQ(ui.status, Lines({"Converting a", "Converting b"}));
  // Nothing brings the folder back.
  EXPECT_FALSE(std::filesystem::exists(ui.outDir));
}

TEST(OutputFaults, FullDisk) {
  TempDir in;
  Recorder ui;
  ui.exportFile = MakeExport(in);
  keldora::EntryList entries;

  // Measure what one build writes, on a disk with room.
  TempDir roomy;
  ui.outDir = roomy.path();
  keldora::GalleryBuild(ui, entries);
  uintmax_t thumbs = 0, full = 0, pages = 0;
  for (const std::string& name : CheckEveryFileComplete(roomy.path())) {
    const uintmax_t size = std::filesystem::file_size(roomy / name);
    (name.starts_with("tmb_") ? thumbs : name.ends_with(".jpg") ? full : pages) += size;
  }
  ASSERT_GT(full, 2 * (thumbs + pages));

  testsupport::TmpfsMount disk(4 << 20, false);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ui.outDir = disk.path();
  auto fillTo = [&](uintmax_t room) {
    std::filesystem::remove(disk / "filler");
    testsupport::WriteFile(disk / "filler", std::string(4 << 20, 'x'));  // cut short at the disk's end
    const uintmax_t size = std::filesystem::file_size(disk / "filler");
    std::filesystem::resize_file(disk / "filler", size > room ? size - room : 0);
  };

  // Filled while the build runs: a's files are complete, b's thumbnail finds no room
  // and the build ends there, with nothing of b's left.
  ui.onStatus = [&](const std::string& line) {
    if (line == "Converting b") fillTo(0);
  };
  ExpectBuildEndsWith(ui, entries, "Cannot create file \"" + disk / "tmb_b.jpg" + "\": No space left on device");
  EXPECT_EQ(ui.status, Lines({"Converting a", "Converting b"}));
  std::filesystem::remove(disk / "filler");
  EXPECT_EQ(CheckEveryFileComplete(disk.path()), Lines({"a.jpg", "tmb_a.jpg"}));

  // Room for a thumbnail but not for a full-size copy: the thumbnail stays, complete.
  ui.onStatus = nullptr;
  for (const std::string& name : testsupport::ListDir(disk.path())) std::filesystem::remove(disk / name);
  fillTo(thumbs + 4 * 4096);
  ASSERT_LT(thumbs + 4 * 4096, full / 3);
  ExpectBuildEndsWith(ui, entries, "Cannot create file \"" + disk / "a.jpg" + "\": No space left on device");
  EXPECT_EQ(ui.status, Lines({"Converting a"}));
  std::filesystem::remove(disk / "filler");
  EXPECT_EQ(CheckEveryFileComplete(disk.path()), Lines({"tmb_a.jpg"}));
}

TEST(OutputFaults, PageNameTheFileSystemRefuses) {
  TempDir in, out;
  Recorder ui;
  const std::string tooLong(300, 'k');  // beyond the 255 bytes a file name may hold
  ui.exportFile = MakeExport(in, tooLong);
  ui.outDir = out.path();
  keldora::EntryList entries;
  ExpectBuildEndsWith(ui, entries, "Cannot create file \"" + out / ("key_" + tooLong + ".html") + "\": File name too long");
  EXPECT_EQ(ui.status, Lines({"Converting a", "Converting b", "Converting c", "Creating index.html",
                              "Creating key_sea.html", "Creating key_" + tooLong + ".html"}));
  // What was written before stays, whole.
  EXPECT_EQ(CheckEveryFileComplete(out.path()),
            Lines({"a.jpg", "b.jpg", "c.jpg", "index.html", "key_sea.html", "tmb_a.jpg", "tmb_b.jpg", "tmb_c.jpg"}));
}

}  // namespace
