// Videos through the command line and the real converter: each clip that converts gives
// its poster's two pictures, upright, and a copy of the clip that its cell links; a clip
// that does not is a failed picture like any other.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "TestSupport.h"
#include "pictures/VideoFixtures.h"
#include "pictures/readers/Readers.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

// Width and height of a JPEG file as our JPEG reader opens it.
std::pair<int, int> JpegSize(const std::string& path) {
  // Loads the whole file into memory and opens it with the default conversion context, so the size
  // is what the gallery's own reader reports.
  const std::string bytes = ReadFile(path);
  const keldora::OpenedPicture opened = keldora::OpenJpeg(
      {keldora::ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())}, keldora::ConversionContext::Default());
  return {opened.header.width, opened.header.height};
}

// Only the start of a cell is matched (the link target, then the thumbnail named tmb_<stem>.jpg),
// so the match holds whatever attributes follow.
std::string CellLink(const std::string& target, const std::string& stem) {
  return "<A HREF=\"" + target + "\"><IMG BORDER=0 SRC=\"tmb_" + stem + ".jpg\"";
}

}  // namespace

TEST(CommandLineVideos, ClipsBecomeUprightPostersBesideTheirCopies) {
  if (!testsupport::Installed(videotest::kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  if (!videotest::HasEncoder("libx264")) GTEST_SKIP() << "this ffmpeg has no libx264 encoder";
  videotest::Clips clips;
  // Every clip is a 160 x 96 test pattern at 25 frames a second, lasting 1.4 s and encoded with
  // libx264.
  const std::string source = "-f lavfi -i testsrc2=size=160x96:rate=25 -t 1.4 -c:v libx264 -pix_fmt yuv420p";
  clips.Make("plain.mkv", source);
  // A display matrix of 90 degrees means the poster should come out 96 x 160, as checked below.
  videotest::WriteWithDisplayMatrix(clips.Make("base.mp4", source), clips.Path("turned.mp4"), 90, false);
  // A JPEG saved under a video name, which the reader turns down as a still picture.
  testsupport::WriteFile(clips.Path("still.mp4"), ReadFile(clips.Make("still.jpg", "-f lavfi -i testsrc2=size=160x96 -frames:v 1")));
  // A short header followed by 3000 filler bytes, which the container reader rejects.
  testsupport::WriteFile(clips.Path("broken.mov"), std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20) +
                                                       std::string(3000, '\x5a'));
  const std::string dir = fs::path(clips.Path("x")).parent_path();
  // The order of the lines here sets the order of the Converting lines checked below.
  testsupport::WriteFile(dir + "/export.txt", "turned.mp4,a\nplain.mkv,b\nbroken.mov,c\nstill.mp4,d\n");

  const auto r = testsupport::Run({KELDORA_CLI, "export.txt", "out", "--jobs", "2"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string failed = "...failed to open the file\n";
  EXPECT_EQ(r.out, "Converting turned\nConverting plain\nConverting broken\n" + failed + "Converting still\n" + failed +
                       "Creating index.html\n");
  EXPECT_EQ(r.err,
            "keldora-gallery: broken.mov: Video: reading the container: Invalid data found when processing input\n"
            "keldora-gallery: still.mp4: Video: a still picture (jpeg_pipe), not a video\n");

  const std::string out = dir + "/out";
  // The two failed clips leave nothing in the output. Each clip that converts leaves a poster, a
  // thumbnail and a copy of itself.
  EXPECT_EQ(testsupport::ListDir(out), (std::vector<std::string>{"index.html", "plain.jpg", "plain.mkv", "tmb_plain.jpg",
                                                                 "tmb_turned.jpg", "turned.jpg", "turned.mp4"}));
  EXPECT_EQ(JpegSize(out + "/plain.jpg"), std::make_pair(160, 96));
  EXPECT_EQ(JpegSize(out + "/turned.jpg"), std::make_pair(96, 160));  // shown a quarter turn round
  // The thumbnail is 240 x 240 whatever the clip's orientation.
  EXPECT_EQ(JpegSize(out + "/tmb_turned.jpg"), std::make_pair(240, 240));
  EXPECT_TRUE(ReadFile(out + "/turned.mp4") == ReadFile(clips.Path("turned.mp4")));
  EXPECT_TRUE(ReadFile(out + "/plain.mkv") == ReadFile(clips.Path("plain.mkv")));
  const std::string index = ReadFile(out + "/index.html");
  // A clip that converts links its copied clip. A failed clip still gets a cell, which links
  // <stem>.jpg like any other failed picture.
  for (const auto& [target, stem] : std::vector<std::pair<std::string, std::string>>{
           {"turned.mp4", "turned"}, {"plain.mkv", "plain"}, {"broken.jpg", "broken"}, {"still.jpg", "still"}})
    EXPECT_NE(index.find(CellLink(target, stem)), std::string::npos) << target;
}
