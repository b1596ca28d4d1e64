// A build stopped part-way: no picture starts after the stop, those under way end whole,
// no page is written, nothing is left half-written, and the next build goes on from there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RecordingFrontEnd.h"
#include "TestSupport.h"
#include "gallery/GalleryBuild.h"
#include "pictures/JpegEncoder.h"
#include "pictures/PictureFormats.h"

namespace {

using testsupport::TempDir;

// Stops the build once `stopAfter` pictures have finished.
struct StoppingFrontEnd : testsupport::RecordingFrontEnd {
  size_t stopAfter = SIZE_MAX;
  std::atomic<bool> stop{false};
  int stoppedCalls = 0;
  size_t stoppedDone = 0, stoppedTotal = 0;
  std::string gallery;

  void ConversionsEnded(size_t done, size_t, size_t) override {
    if (done >= stopAfter) stop = true;
  }
  void BuildStopped(size_t done, size_t total) override {
    ++stoppedCalls;
    stoppedDone = done;
    stoppedTotal = total;
  }
  void GalleryWritten(const std::string& indexPage) override { gallery = indexPage; }
};

struct Gallery {
  TempDir dir;
  std::string exportFile = dir / "export.txt";
  std::string out = dir / "out";

  explicit Gallery(int pictures) {
    std::string text;
    for (int i = 0; i < pictures; ++i) {
      const std::string source = dir / ("p" + std::to_string(i) + ".jpg");
      keldora::Picture p;
      keldora::AllocatePicture(p, 64, 48, keldora::ConversionContext::Default());
      std::mt19937 rng(static_cast<unsigned>(i));
      for (uint16_t& v : p.pixels) v = keldora::Widen8(rng() & 0xff);
      for (size_t k = 3; k < p.pixels.size(); k += 4) p.pixels[k] = 0xffff;
      keldora::SaveJpeg(p, 90, source);
      text += "\"" + source + "\",\"caption\",\"sea\"\n";
    }
    testsupport::WriteFile(exportFile, text);
    // A source's state is trusted only once it is older than the file system's time step.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  void Run(StoppingFrontEnd& ui, unsigned jobs, bool prune = false) const {
    ui.exportFile = exportFile;
    ui.outDir = out;
    keldora::EntryList entries;
    keldora::BuildOptions options;
    options.jobs = jobs;
    options.prune = prune;
    options.stop = &ui.stop;
    keldora::GalleryBuild(ui, entries, options);
    EXPECT_TRUE(ui.messages.empty());
  }
};

std::string Name(size_t i) { return "p" + std::to_string(i); }

TEST(StoppedBuild, NoPictureStartsAfterTheStopAndTheNextBuildGoesOn) {
  constexpr size_t kPictures = 14, kStopAfter = 3;
  for (unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    const Gallery g(kPictures);
    StoppingFrontEnd stopped;
    stopped.stopAfter = kStopAfter;
    g.Run(stopped, jobs);

    // Only the conversions under way when the stop came may still end.
    ASSERT_EQ(stopped.stoppedCalls, 1);
    EXPECT_EQ(stopped.stoppedTotal, kPictures);
    EXPECT_GE(stopped.stoppedDone, kStopAfter);
    EXPECT_LE(stopped.stoppedDone, kStopAfter + jobs - 1);
    EXPECT_TRUE(stopped.gallery.empty());

    // Every picture finished has both its files, whole; nothing else is in the folder.
    std::set<std::string> expected;
    std::vector<std::string> lines;
    std::set<size_t> converted;
    for (size_t i = 0; i < kPictures; ++i) {
      if (!testsupport::FileExists(g.out + "/tmb_" + Name(i) + ".jpg")) continue;
      converted.insert(i);
      lines.push_back("Converting " + Name(i));
      expected.insert("tmb_" + Name(i) + ".jpg");
      expected.insert(Name(i) + ".jpg");
    }
    EXPECT_EQ(converted.size(), stopped.stoppedDone);
    const std::vector<std::string> files = testsupport::ListDir(g.out);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
    EXPECT_EQ(stopped.status, lines);  // in entry order, and no page

    const TempDir fresh;
    StoppingFrontEnd reference;
    reference.exportFile = g.exportFile;
    reference.outDir = fresh.path();
    keldora::EntryList entries;
    keldora::GalleryBuild(reference, entries, {});
    for (const std::string& name : expected)
      EXPECT_EQ(testsupport::ReadFile(g.out + "/" + name), testsupport::ReadFile(fresh / name)) << name;

    // The next build takes what the stopped one finished and converts the rest.
    StoppingFrontEnd next;
    g.Run(next, jobs);
    EXPECT_EQ(next.stoppedCalls, 0);
    EXPECT_EQ(next.reused, converted);
    EXPECT_EQ(next.status, reference.status);
    EXPECT_EQ(next.gallery, g.out + "/index.html");
    EXPECT_EQ(testsupport::ListDir(g.out), testsupport::ListDir(fresh.path()));
  }
}

TEST(StoppedBuild, AStopBeforeThePicturesWritesNothingAndPrunesNothing) {
  const Gallery g(6);
  StoppingFrontEnd first;
  g.Run(first, 2);
  ASSERT_FALSE(first.gallery.empty());
  const std::vector<std::string> before = testsupport::ListDir(g.out);

  // Two entries fewer: a pruning build would remove their files and rewrite the pages.
  std::string text = testsupport::ReadFile(g.exportFile);
  size_t end = 0;
  for (int line = 0; line < 4; ++line) end = text.find('\n', end) + 1;
  testsupport::WriteFile(g.exportFile, text.substr(0, end));
  const std::string index = testsupport::ReadFile(g.out + "/index.html");
  for (unsigned jobs : {1u, 2u}) {
    StoppingFrontEnd stopped;
    stopped.stop = true;
    g.Run(stopped, jobs, true);
    EXPECT_EQ(stopped.stoppedCalls, 1);
    EXPECT_EQ(stopped.stoppedDone, 0u);
    EXPECT_EQ(stopped.stoppedTotal, 4u);
    EXPECT_TRUE(stopped.status.empty());
    EXPECT_TRUE(stopped.removed.empty());
    EXPECT_EQ(testsupport::ListDir(g.out), before);
    EXPECT_EQ(testsupport::ReadFile(g.out + "/index.html"), index);
  }

  // The earlier build's files are still on record: a build to the end prunes them.
  StoppingFrontEnd pruning;
  g.Run(pruning, 1, true);
  EXPECT_EQ(pruning.removed.size(), 4u);
  EXPECT_EQ(pruning.reused, (std::set<size_t>{0, 1, 2, 3}));
}

}  // namespace
