// The order in which conversions start, and that no order shows in what a build writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "RecordingFrontEnd.h"
#include "TestSupport.h"
#include "gallery/GalleryBuild.h"
#include "gallery/StartOrder.h"
#include "pictures/JpegTestTools.h"

namespace {

using keldora::StartOrder;
using testsupport::TempDir;
using testsupport::WriteFile;

// Starts entries one after another as if each finished at once: the order they start in.
std::vector<size_t> Starts(std::vector<uint64_t> costs, std::vector<long> follow, unsigned workers) {
  std::vector<bool> done(costs.size(), false);
  StartOrder order(std::move(costs), std::move(follow), workers);
  std::vector<size_t> starts;
  while (!order.AllStarted()) {
    const size_t i = order.Next(done);
    if (i == StartOrder::kNone) break;
    starts.push_back(i);
    done[i] = true;
  }
  return starts;
}

TEST(StartOrder, LargestFirstOnlyWhenTheRestNoLongerCoversThem) {
  // Two big pictures at the end of the export start first; the rest in entry order.
  EXPECT_EQ(Starts({1, 1, 1, 1, 1, 1, 1, 1, 10, 10}, std::vector<long>(10, -1), 2),
            (std::vector<size_t>{8, 9, 0, 1, 2, 3, 4, 5, 6, 7}));
  // A big one early among much other work waits its turn until the work left comes
  // down to it; the tail then goes largest first.
  std::vector<uint64_t> costs(40, 4);
  costs[5] = 9;
  costs[36] = 2;
  const std::vector<size_t> starts = Starts(costs, std::vector<long>(40, -1), 2);
  ASSERT_EQ(starts.size(), 40u);
  EXPECT_EQ(std::vector<size_t>(starts.begin(), starts.begin() + 7), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::vector<size_t>(starts.end() - 4, starts.end()), (std::vector<size_t>{37, 38, 39, 36}));
  // Equal guesses (or none: up-to-date entries) keep entry order throughout.
  EXPECT_EQ(Starts({7, 7, 7, 7, 7}, std::vector<long>(5, -1), 4), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Starts({0, 0, 0}, std::vector<long>(3, -1), 3), (std::vector<size_t>{0, 1, 2}));
}

TEST(StartOrder, AnEntryWaitsForTheEarlierOneWritingItsFiles) {
  // Entry 3 writes what entry 0 wrote, and it is the largest: it may start only once 0 is done.
  StartOrder order({1, 1, 1, 50}, {-1, -1, -1, 0}, 2);
  std::vector<bool> done(4, false);
  EXPECT_EQ(order.Next(done), 0u);
  EXPECT_EQ(order.Next(done), 1u);
  EXPECT_EQ(order.Next(done), 2u);
  EXPECT_EQ(order.Next(done), StartOrder::kNone);  // 0 still running
  EXPECT_FALSE(order.AllStarted());
  done[0] = true;
  EXPECT_EQ(order.Next(done), 3u);
  EXPECT_TRUE(order.AllStarted());
}

using Recorder = testsupport::RecordingFrontEnd;

// Small pictures first and the big, progressive and turned ones at the end of the export,
// names met twice, a file that fails: every worker count writes the same bytes and the
// same status log as one worker does.
TEST(StartOrder, EveryWorkerCountWritesTheSameGallery) {
  TempDir dir;
  std::string exportText;
  auto add = [&](const std::string& file, const std::string& bytes, const std::string& keyword) {
    if (!bytes.empty()) WriteFile(dir / file, bytes);
    exportText += "\"" + (dir / file) + "\",\"" + file + "\",\"" + keyword + "\"\n";
  };
  for (int i = 0; i < 12; ++i)
    add("s" + std::to_string(i) + ".jpg", jpegtest::Cjpeg(jpegtest::Pattern(40 + i * 7, 30 + i, i + 1), 80, dir),
        i % 2 ? "odd" : "even");
  add("missing.jpg", "", "odd");
  add("sub/s3.jpg", "", "even");  // the same name as s3, failing: s3's files stay
  ::mkdir((dir / "b").c_str(), 0755);
  add("b/s5.jpg", jpegtest::Cjpeg(jpegtest::Pattern(300, 200, 40), 85, dir), "big");  // replaces s5's
  WriteFile(dir / "p.ppm", jpegtest::PpmBytes(jpegtest::Pattern(700, 500, 41)));
  add("progressive.jpg", jpegtest::Tool({"/usr/bin/cjpeg", "-progressive", dir / "p.ppm"}), "big");
  const std::string big = jpegtest::Cjpeg(jpegtest::Pattern(1000, 750, 42), 90, dir);
  add("big.jpg", big, "big");
  add("big-turned.jpg", jpegtest::WithExif(big, 6), "big");
  add("tmb_s0.jpg", jpegtest::Cjpeg(jpegtest::Pattern(50, 60, 43), 80, dir), "odd");  // over s0's thumbnail
  WriteFile(dir / "export.txt", exportText);

  std::vector<std::string> firstLog;
  std::map<std::string, std::string> firstFiles;
  for (unsigned jobs : {1u, 2u, 3u, 8u}) {
    Recorder ui;
    ui.exportFile = dir / "export.txt";
    ui.outDir = dir / ("out" + std::to_string(jobs));
    keldora::EntryList entries;
    keldora::BuildOptions options;
    options.jobs = jobs;
    options.full = true;
    keldora::GalleryBuild(ui, entries, options);
    ASSERT_TRUE(ui.messages.empty());
    std::map<std::string, std::string> files;
    for (const std::string& name : testsupport::ListDir(ui.outDir)) files[name] = testsupport::ReadFile(ui.outDir + "/" + name);
    if (jobs == 1) {
      firstLog = ui.status;
      firstFiles = files;
      ASSERT_EQ(std::count(firstLog.begin(), firstLog.end(), "...failed to open the file"), 2);
      continue;
    }
    EXPECT_EQ(ui.status, firstLog) << jobs << " jobs";
    EXPECT_EQ(files.size(), firstFiles.size()) << jobs << " jobs";
    for (const auto& [name, bytes] : firstFiles) EXPECT_EQ(files[name], bytes) << name << ", " << jobs << " jobs";
  }
}

}  // namespace
