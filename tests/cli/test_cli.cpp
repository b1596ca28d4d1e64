// The command line end to end: messages, exit codes, status log and files.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "TestSupport.h"
#include "Version.h"

using testsupport::ReadFile;
using testsupport::Run;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

testsupport::RunResult Cli(std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), KELDORA_CLI);
  return Run(args, cwd);
}

// A small real JPEG made by the reference encoder from a PPM.
void MakeJpeg(const std::string& path, int w, int h) {
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ppm += {static_cast<char>(x * 7), static_cast<char>(y * 5), static_cast<char>(90)};
  WriteFile(path + ".ppm", ppm);
  ASSERT_EQ(testsupport::Shell("cjpeg -quality 90 -outfile '" + path + "' '" + path + ".ppm'"), 0);
  unlink((path + ".ppm").c_str());
}

// Width and height from a baseline JPEG's frame header.
std::pair<int, int> JpegSize(const std::string& jpeg) {
  size_t sof = jpeg.find("\xFF\xC0");
  if (sof == std::string::npos || sof + 9 > jpeg.size()) return {-1, -1};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  return {byte(sof + 7) << 8 | byte(sof + 8), byte(sof + 5) << 8 | byte(sof + 6)};
}

}  // namespace

TEST(CommandLine, UsageAndArguments) {
  auto help = Cli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: keldora-gallery EXPORT_FILE OUTPUT_DIR [--jobs N]"), std::string::npos);

  for (auto args : std::vector<std::vector<std::string>>{{}, {"one"}, {"a", "b", "c"}, {"a", "b", "--bogus"},
                                                         {"a", "b", "--jobs"}, {"a", "b", "--jobs", "x"}}) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, Version) {
  for (auto args : std::vector<std::vector<std::string>>{{"--version"}, {"a", "--version", "b", "c"}}) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << testing::PrintToString(args);
    EXPECT_EQ(r.out, std::string("keldora-gallery ") + keldora::kVersion + "\n");
    EXPECT_EQ(r.err, "");
  }
  // A version or usage text that cannot be written is a failure, not silence.
  EXPECT_EQ(testsupport::Shell(std::string(KELDORA_CLI) + " --version >/dev/full"), 1);
  EXPECT_EQ(testsupport::Shell(std::string(KELDORA_CLI) + " --help >/dev/full"), 1);
}

TEST(CommandLine, InputProblemsInOrder) {
  TempDir dir;
  WriteFile(dir / "export.txt", "\"a.jpg\",\"\"\n");
  const std::string exportFile = dir / "export.txt";
  struct Case {
    std::string exportText, outText, message;
  } cases[] = {
      {"", dir / "out", "Select a gallery file first"},
      {" \t ", "", "Select a gallery file first"},
      {dir / "nope.txt", "", "The file \"" + dir / "nope.txt" + "\" does not exist."},  // before the empty output
      {dir.path(), dir / "out", "The file \"" + dir.path() + "\" does not exist."},     // a folder is no file
      {"  " + exportFile + " ", " ", "Select an output directory"},
      {exportFile, dir / "export.txt/sub", "Failed to create directory \"" + dir / "export.txt/sub" + "\""},
  };
  for (const auto& c : cases) {
    auto r = Cli({c.exportText, c.outText});
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "") << c.message;
  }
  EXPECT_EQ(testsupport::ListDir(dir.path()), std::vector<std::string>{"export.txt"});  // nothing written
}

TEST(CommandLine, ExportHeldByAWriterFailsToLoad) {
  TempDir dir;
  WriteFile(dir / "export.txt", "\"a.jpg\",\"\"\n");
  int fd = open((dir / "export.txt").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  auto r = Cli({dir / "export.txt", dir / "out"});
  close(fd);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "Failed to load \"" + dir / "export.txt" + "\"\n");
  EXPECT_FALSE(testsupport::FileExists(dir / "out"));
}

TEST(CommandLine, BuildsAGallery) {
  TempDir dir;
  MakeJpeg(dir / "one.jpg", 64, 32);
  MakeJpeg(dir / "two.JPG", 20, 40);
  WriteFile(dir / "export.txt",
            "\"one.jpg\",\"First & best\",\"X\",\"y\"\r\n"
            "\r\n"
            "\"missing.jpg\",\"\",\"y\"\r\n"
            "\"sub\\two.JPG\",\"\",\"y\",\"z\",\"\"\r\n");
  // The picture paths are relative to the current folder, not to the export's.
  MakeJpeg(dir / "two.JPG", 20, 40);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
  ASSERT_EQ(rename((dir / "two.JPG").c_str(), (dir / "sub\\two.JPG").c_str()), 0);

  auto r = Cli({" export.txt ", " out/deep "}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Converting one\n"
            "Converting missing\n"
            "...failed to open the file\n"
            "Converting two\n"
            "Creating index.html\n"
            "Creating key_x.html\n"
            "Creating key_y.html\n"
            "Creating key_z.html\n");
  EXPECT_EQ(testsupport::ListDir(dir / "out/deep"),
            (std::vector<std::string>{"index.html", "key_x.html", "key_y.html", "key_z.html", "one.jpg", "tmb_one.jpg",
                                      "tmb_two.jpg", "two.jpg"}));
  std::string index = ReadFile(dir / "out/deep/index.html");
  EXPECT_NE(index.find("<BR><I>First &amp; best</I>\r\n"), std::string::npos);
  EXPECT_NE(index.find("<B>3 images</B>"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "out/deep/key_x.html").find("<B>1 images</B>"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "out/deep/key_y.html").find("<B>3 images</B>"), std::string::npos);
}

TEST(CommandLine, SharedNamesKeepEveryPicture) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "b").c_str(), 0777), 0);
  MakeJpeg(dir / "a/IMG.jpg", 30, 30);
  MakeJpeg(dir / "b/IMG.jpg", 50, 10);
  WriteFile(dir / "export.txt", "\"a/IMG.jpg\",\"\"\n\"b/IMG.jpg\",\"\"\n");
  auto r = Cli({"export.txt", "out"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Converting IMG\nConverting IMG\nCreating index.html\n");
  EXPECT_NE(ReadFile(dir / "out/IMG.jpg"), ReadFile(dir / "out/IMG_2.jpg"));
  std::string index = ReadFile(dir / "out/index.html");
  EXPECT_NE(index.find("<A HREF=\"IMG_2.jpg\"><IMG BORDER=0 SRC=\"tmb_IMG_2.jpg\""), std::string::npos);
  // Both cells are still labelled IMG.
  size_t first = index.find("\r\nIMG</A></CENTER>\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(index.find("\r\nIMG</A></CENTER>\r\n", first + 1), std::string::npos);
}

TEST(CommandLine, KeywordThatCannotNameAPageFailsTheBuild) {
  TempDir dir;
  MakeJpeg(dir / "p.jpg", 8, 8);
  WriteFile(dir / "export.txt", "\"p.jpg\",\"\",\"ok\",\"../escape\",\"later\"\n");
  auto r = Cli({"export.txt", "out"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("key_../escape.html"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "Converting p\nCreating index.html\nCreating key_ok.html\nCreating key_../escape.html\n");
  EXPECT_EQ(testsupport::ListDir(dir / "out"),
            (std::vector<std::string>{"index.html", "key_ok.html", "p.jpg", "tmb_p.jpg"}));
  EXPECT_EQ(testsupport::ListDir(dir.path()), (std::vector<std::string>{"export.txt", "out", "p.jpg"}));
}

TEST(CommandLine, EveryWorkerCountWritesTheSameBytes) {
  TempDir dir;
  const std::string convert = testsupport::ConvertTool();
  std::string exportText;
  // Sizes that exercise reduction, enlargement and both orientations; a missing file,
  // shared names, and a name whose full-size copy collides with another's thumbnail.
  const std::pair<int, int> sizes[] = {{640, 480}, {300, 800}, {97, 31}, {240, 240}, {1000, 1}, {33, 700}, {501, 499}};
  int n = 0;
  for (auto [w, h] : sizes) {
    std::string name = "p" + std::to_string(n++) + ".jpg";
    MakeJpeg(dir / name, w, h);
    exportText += "\"" + name + "\",\"c\",\"k" + std::to_string(n % 3) + "\"\n";
  }
  exportText += "\"missing.jpg\",\"\"\n\"p1.jpg\",\"again\"\n\"tmb_p2.jpg\",\"\"\n";
  MakeJpeg(dir / "tmb_p2.jpg", 50, 60);
  if (!convert.empty()) {
    ASSERT_EQ(testsupport::Shell(convert + " -size 120x90 gradient:red-blue '" + dir / "g.png" + "'"), 0);
    ASSERT_EQ(testsupport::Shell(convert + " -size 90x120 plasma:fractal -seed 3 '" + dir / "t.tif" + "'"), 0);
    exportText += "\"g.png\",\"\"\n\"t.tif\",\"\"\n";
  }
  WriteFile(dir / "export.txt", exportText);

  auto one = Cli({"export.txt", "one", "--jobs", "1"}, dir.path());
  auto four = Cli({"export.txt", "four", "--jobs=4"}, dir.path());
  ASSERT_EQ(one.exitCode, 0) << one.err;
  ASSERT_EQ(four.exitCode, 0) << four.err;
  EXPECT_EQ(one.out, four.out);
  EXPECT_NE(one.out.find("Converting missing\n...failed to open the file\nConverting p1\n"), std::string::npos);

  const auto files = testsupport::ListDir(dir / "one");
  EXPECT_EQ(files, testsupport::ListDir(dir / "four"));
  for (const char* f : {"p1_2.jpg", "tmb_p1_2.jpg", "tmb_tmb_p2.jpg", "index.html", "key_k0.html"})
    EXPECT_TRUE(testsupport::FileExists(dir / "four/" + f)) << f;
  // tmb_p2.jpg is written twice: p2's thumbnail first, then the full-size copy of
  // "tmb_p2.jpg" (50 x 60), which must win whatever the worker count.
  EXPECT_EQ(JpegSize(ReadFile(dir / "four/tmb_p2.jpg")), std::make_pair(50, 60));
  for (const auto& f : files) EXPECT_EQ(ReadFile(dir / "one/" + f), ReadFile(dir / "four/" + f)) << f;
}
