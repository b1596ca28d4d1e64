// The command line end to end: messages, exit codes, status log and files.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "TestSupport.h"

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
