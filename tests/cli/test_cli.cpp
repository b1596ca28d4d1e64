// The command line end to end: messages, exit codes, status log and files.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "TestSupport.h"
#include "Version.h"

using testsupport::ReadFile;
using testsupport::Run;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Prepends the built program's path as the first argument and runs it, optionally in cwd,
// returning its exit code and captured standard output and error.
testsupport::RunResult Cli(std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), KELDORA_CLI);
  return Run(args, cwd);
}

// A small real JPEG made by the reference encoder from a PPM.
void MakeJpeg(const std::string& path, int w, int h) {
  // A binary PPM header followed by three bytes per pixel; the values wrap at 256 when cast to
  // char, giving a horizontal and a vertical ramp over a constant third channel.
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ppm += {static_cast<char>(x * 7), static_cast<char>(y * 5), static_cast<char>(90)};
  WriteFile(path + ".ppm", ppm);
  // ASSERT_EQ here returns from this helper only; the calling test goes on even if cjpeg failed.
  ASSERT_EQ(testsupport::Shell("cjpeg -quality 90 -outfile '" + path + "' '" + path + ".ppm'"), 0);
  // The intermediate PPM is removed so that folder listings in the tests see only the JPEG.
  unlink((path + ".ppm").c_str());
}

// Width and height from a baseline JPEG's frame header.
std::pair<int, int> JpegSize(const std::string& jpeg) {
  // The first FF C0 pair is taken as the baseline frame marker; after it come a two-byte length,
  // one precision byte, then height and width, each big-endian.
  size_t sof = jpeg.find("\xFF\xC0");
  // A file with no C0 marker, such as a progressive one, or a header cut short yields -1,-1, which
  // no expected size matches.
  if (sof == std::string::npos || sof + 9 > jpeg.size()) return {-1, -1};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  // Returns width then height: bytes 7-8 after the marker hold the width and 5-6 the height, so 00
  // F0 in each reads as 240, 240.
  return {byte(sof + 7) << 8 | byte(sof + 8), byte(sof + 5) << 8 | byte(sof + 6)};
}

}  // namespace

TEST(CommandLine, UsageAndArguments) {
  auto help = Cli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: keldora-gallery EXPORT_FILE OUTPUT_DIR [--jobs N]"), std::string::npos);

  // Wrong argument counts, an unknown option, --jobs without a value and a non-numeric value all
  // exit 2 with the usage on standard error and nothing on standard output.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"one"}, {"a", "b", "c"}, {"a", "b", "--bogus"},
                                                         {"a", "b", "--jobs"}, {"a", "b", "--jobs", "x"}}) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, Version) {
  // --version is honoured anywhere among the arguments, even where their count would otherwise be
  // a usage error.
  for (auto args : std::vector<std::vector<std::string>>{{"--version"}, {"a", "--version", "b", "c"}}) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << testing::PrintToString(args);
    EXPECT_EQ(r.out, std::string("keldora-gallery ") + keldora::kVersion + "\n");
    EXPECT_EQ(r.err, "");
  }
  // A version or usage text that cannot be written is a failure, not silence.
  EXPECT_EQ(testsupport::Shell(std::string(KELDORA_CLI) + " --version >/dev/full"), 1);
  // /dev/full fails every write, so these check that a text that cannot be written gives exit code
  // 1.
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
  // The cases fix the check order: a blank export name first, then the export's existence before
  // the output name is looked at, then a blank output, then creating the output folder, which
  // fails because its parent is a regular file. Spaces around both names are trimmed.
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
  // The test process holds the exclusive lock on its own descriptor while the program runs and
  // releases it only after the program has exited.
  int fd = open((dir / "export.txt").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  auto r = Cli({dir / "export.txt", dir / "out"});
  close(fd);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "Failed to load \"" + dir / "export.txt" + "\"\n");
  // A load failure ends the run before the output folder is created.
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
  // The entry names "sub\two.JPG" and the sub folder stays empty, so the picture can only be found
  // under the file name that holds the backslash itself.
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
  ASSERT_EQ(rename((dir / "two.JPG").c_str(), (dir / "sub\\two.JPG").c_str()), 0);

  // Run from dir with padded names: both are trimmed, the relative export and picture paths
  // resolve against dir, and the nested output folder out/deep is created.
  auto r = Cli({" export.txt ", " out/deep "}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A missing picture is reported on standard error, yet the build exits 0.
  EXPECT_EQ(r.err, "keldora-gallery: missing.jpg: not found\n");
  // Status lines use the base name without extension, and the blank CRLF line makes no entry;
  // there is one page per keyword, named in lower case, so X gives key_x.html.
  EXPECT_EQ(r.out,
            "Converting one\n"
            "Converting missing\n"
            "...failed to open the file\n"
            "Converting two\n"
            "Creating index.html\n"
            "Creating key_x.html\n"
            "Creating key_y.html\n"
            "Creating key_z.html\n");
  // The copy's extension is lowercased (two.JPG becomes two.jpg) and each converted picture gets a
  // tmb_ thumbnail beside it; the missing one gets neither.
  EXPECT_EQ(testsupport::ListDir(dir / "out/deep"),
            (std::vector<std::string>{"index.html", "key_x.html", "key_y.html", "key_z.html", "one.jpg", "tmb_one.jpg",
                                      "tmb_two.jpg", "two.jpg"}));
  std::string index = ReadFile(dir / "out/deep/index.html");
  EXPECT_NE(index.find("<BR><I>First &amp; best</I>\r\n"), std::string::npos);
  // The count includes the missing entry: three entries, two pictures written; key_y counts 3
  // because all three entries carry y.
  EXPECT_NE(index.find("<B>3 images</B>"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "out/deep/key_x.html").find("<B>1 images</B>"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "out/deep/key_y.html").find("<B>3 images</B>"), std::string::npos);
  // Status lines that cannot be written fail the build.
  EXPECT_EQ(testsupport::Shell("cd '" + dir.path() + "' && " + KELDORA_CLI + " export.txt out2 >/dev/full"), 1);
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
  // The second IMG.jpg gets the suffix _2 and its own thumbnail, so neither picture overwrites the
  // other; the bytes differ because the sources were 30x30 and 50x10.
  EXPECT_NE(ReadFile(dir / "out/IMG.jpg"), ReadFile(dir / "out/IMG_2.jpg"));
  std::string index = ReadFile(dir / "out/index.html");
  EXPECT_NE(index.find("<A HREF=\"IMG_2.jpg\"><IMG BORDER=0 SRC=\"tmb_IMG_2.jpg\""), std::string::npos);
  // Both cells are still labelled IMG.
  size_t first = index.find("\r\nIMG</A></CENTER>\r\n");
  ASSERT_NE(first, std::string::npos);
  // Searching from first + 1 finds a second, distinct caption.
  EXPECT_NE(index.find("\r\nIMG</A></CENTER>\r\n", first + 1), std::string::npos);
}

TEST(CommandLine, KeywordsWithSlashesGetTheirPage) {
  TempDir dir;
  MakeJpeg(dir / "p.jpg", 8, 8);
  WriteFile(dir / "export.txt", "\"p.jpg\",\"\",\"ok\",\"AC/DC\",\"../escape\",\"later\"\n");
  auto r = Cli({"export.txt", "out"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // After lower-casing, a slash in a keyword is written as %2F in the page name, so "AC/DC"
  // becomes key_ac%2Fdc.html and "../escape" stays a single file inside out.
  EXPECT_EQ(r.out,
            "Converting p\nCreating index.html\nCreating key_ok.html\nCreating key_ac%2Fdc.html\n"
            "Creating key_..%2Fescape.html\nCreating key_later.html\n");
  // No folder followed or created, nothing written outside the output folder.
  EXPECT_EQ(testsupport::ListDir(dir / "out"),
            (std::vector<std::string>{"index.html", "key_..%2Fescape.html", "key_ac%2Fdc.html", "key_later.html",
                                      "key_ok.html", "p.jpg", "tmb_p.jpg"}));
  EXPECT_EQ(testsupport::ListDir(dir.path()), (std::vector<std::string>{"export.txt", "out", "p.jpg"}));
  // In the HREF the % of the file name is itself escaped as %25, so a browser decoding
  // key_ac%252Fdc.html asks for the file key_ac%2Fdc.html; the link text keeps the slash.
  const std::string links =
      "<BR>Keywords:\r\n"
      "<A HREF=\"key_ok.html\">ok</A>\r\n"
      "<A HREF=\"key_ac%252Fdc.html\">ac/dc</A>\r\n"
      "<A HREF=\"key_..%252Fescape.html\">../escape</A>\r\n"
      "<A HREF=\"key_later.html\">later</A>\r\n";
  // Here one picture and three empty cells fill a row of four, and the thumbnail is declared 240
  // by 240 although the picture is 8 by 8.
  EXPECT_EQ(ReadFile(dir / "out/key_ac%2Fdc.html"),
            "<HTML><HEAD><TITLE>Images for keyword: ac/dc</TITLE></HEAD>\r\n"
            "<BODY BGCOLOR=#000000 TEXT=#FFFFFF LINK=#FF0000 ALINK=#FF0000 VLINK=#FF0000>\r\n"
            "<H1>Images for keyword: ac/dc</H1><HR>\r\n"
            "<CENTER><TABLE BORDER=0><TR VALIGN=TOP>\r\n"
            "<TD><CENTER><A HREF=\"p.jpg\"><IMG BORDER=0 SRC=\"tmb_p.jpg\" WIDTH=240 HEIGHT=240><BR>\r\n"
            "p</A></CENTER>\r\n" +
                links +
                " &nbsp;&nbsp\r\n"
                "</TD>\r\n"
                "<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n"
                "</TR></TABLE></CENTER><HR><B>1 images</B></BODY></HTML>\r\n");
  EXPECT_NE(ReadFile(dir / "out/index.html").find(links), std::string::npos);
}

TEST(CommandLine, PageNameTheFileSystemRefusesFailsTheBuild) {
  TempDir dir;
  MakeJpeg(dir / "p.jpg", 8, 8);
  const std::string longKeyword(250, 'k');  // "key_" + 250 + ".html": over 255 bytes
  WriteFile(dir / "export.txt", "\"p.jpg\",\"\",\"ok\",\"" + longKeyword + "\",\"later\"\n");
  auto r = Cli({"export.txt", "out"}, dir.path());
  // 4 + 250 + 5 = 259 bytes exceeds the usual 255-byte name limit of Linux file systems, so
  // creating that page fails with exit code 1.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("key_" + longKeyword + ".html"), std::string::npos) << r.err;
  // The status line for the refused page is already printed; key_later.html is never attempted,
  // and the pages written before the failure remain.
  EXPECT_EQ(r.out, "Converting p\nCreating index.html\nCreating key_ok.html\nCreating key_" + longKeyword + ".html\n");
  EXPECT_EQ(testsupport::ListDir(dir / "out"),
            (std::vector<std::string>{"index.html", "key_ok.html", "p.jpg", "tmb_p.jpg"}));
}

// A page is never written over a picture of the export: a build into the photo folder
// whose pictures include a page's name ends before any picture is converted.
TEST(CommandLine, APageOverAPictureOfTheExportEndsTheBuild) {
  // Each name gets a fresh folder; "Sea" makes the keyword page key_sea.html, so either the index
  // or the keyword page would land on the second picture.
  for (const std::string page : {"index.html", "key_sea.html"}) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "photos").c_str(), 0777), 0);
    MakeJpeg(dir / "photos/a.jpg", 16, 8);
    MakeJpeg(dir / ("photos/" + page), 8, 16);
    const std::string picture = ReadFile(dir / ("photos/" + page));
    WriteFile(dir / "export.txt", "\"photos/a.jpg\",\"\",\"Sea\"\n\"photos/" + page + "\",\"\"\n");
    // The output folder is the photo folder itself.
    auto r = Cli({"export.txt", "photos"}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << page;
    EXPECT_EQ(r.err, "Cannot create file \"photos/" + page + "\": it is a picture of the export\n");
    // No status line at all: the clash is found before any picture is converted.
    EXPECT_EQ(r.out, "") << page;
    EXPECT_EQ(testsupport::ListDir(dir / "photos"), (std::vector<std::string>{"a.jpg", page})) << page;
    // The picture keeps its exact bytes, and the listing shows that no page, thumbnail or copy was
    // added.
    EXPECT_TRUE(ReadFile(dir / ("photos/" + page)) == picture) << page;
  }
}

TEST(CommandLine, ExportEncodingsAndWhatThePagesDeclare) {
  TempDir dir;
  MakeJpeg(dir / "caf\xC3\xA9.jpg", 8, 8);
  MakeJpeg(dir / "caf\xE9.jpg", 8, 8);
  MakeJpeg(dir / "p.jpg", 8, 8);
  // Splits each UTF-16 code unit into two bytes in the requested order; a character beyond U+FFFF
  // is already two units, a surrogate pair, in a u16 literal, so the emoji cases carry one.
  auto utf16 = [](std::u16string_view text, bool bigEndian) {
    std::string bytes;
    for (char16_t u : text) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
  };
  // FF FE is the little-endian byte order mark.
  auto utf16le = [&](std::u16string_view text) { return "\xFF\xFE" + utf16(text, false); };
  // The META head is expected where the export decodes as UTF-8 or UTF-16 and holds non-ASCII
  // text; ASCII after a mark, Latin-1 and invalid UTF-8 expect the plain head.
  const std::string meta = "<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">";
  const std::string plain = "<HTML><HEAD>";
  struct Case {
    const char* what;
    std::string bytes;
    std::string head, keywordPage;
  } cases[] = {
      {"UTF-8", "\"caf\xC3\xA9.jpg\",\"\xC3\xA9t\xC3\xA9\",\"\xC3\x89t\xC3\xA9\"\r\n", meta, "key_\xC3\x89t\xC3\xA9.html"},
      {"UTF-8 with a mark", "\xEF\xBB\xBF\"caf\xC3\xA9.jpg\",\"x\",\"Sea\"\r\n", meta, "key_sea.html"},
      {"UTF-16 with an emoji", utf16le(u"\"caf\u00E9.jpg\",\"\U0001F389\",\"Sea\"\r\n"), meta, "key_sea.html"},
      {"UTF-16 without a mark", utf16(u"\"caf\u00E9.jpg\",\"\U0001F389\",\"Sea\"\r\n", false), meta, "key_sea.html"},
      {"UTF-16BE without a mark", utf16(u"\"caf\u00E9.jpg\",\"x\",\"Sea\"\n", true), meta, "key_sea.html"},
      {"ASCII after a mark", "\xEF\xBB\xBF\"p.jpg\",\"x\",\"Sea\"", plain, "key_sea.html"},
      {"Latin-1", "\"caf\xE9.jpg\",\"\xE9t\xE9\",\"Sea\"\n", plain, "key_sea.html"},
      {"invalid UTF-8", "\"caf\xC3\xA9.jpg\",\"\xED\xA0\x80\",\"Sea\"\n", plain, "key_sea.html"},
  };
  // Each case writes into its own folder out0, out1 and so on, numbered by its index, so the check
  // below can read out2, the little-endian UTF-16 case with the emoji. In the first case the
  // keyword Été keeps its capital É in the page name, while Sea becomes sea.
  for (const auto& c : cases) {
    WriteFile(dir / "export.txt", c.bytes);
    const std::string out = dir / "out" + std::to_string(&c - cases);
    auto r = Cli({"export.txt", out}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
    // Every case's picture must be found, so the file name has to come out as the name on disk:
    // café in UTF-8 for the UTF-8 and UTF-16 exports, the single byte E9 for Latin-1.
    EXPECT_EQ(r.out.find("failed"), std::string::npos) << c.what << ": every picture is found\n" << r.out;
    const std::string index = ReadFile(out + "/index.html");
    // Compares only the head up to and including <TITLE>, which is 7 characters past the expected
    // prefix.
    EXPECT_EQ(index.substr(0, c.head.size() + 7), c.head + "<TITLE>") << c.what;
    if (!c.keywordPage.empty()) {
      EXPECT_EQ(ReadFile(out + "/" + c.keywordPage).substr(0, c.head.size() + 7), c.head + "<TITLE>") << c.what;
    }
  }
  // A whole page of a UTF-16 export, byte for byte.
  EXPECT_EQ(ReadFile(dir / "out2/key_sea.html"),
            meta + "<TITLE>Images for keyword: sea</TITLE></HEAD>\r\n"
                   "<BODY BGCOLOR=#000000 TEXT=#FFFFFF LINK=#FF0000 ALINK=#FF0000 VLINK=#FF0000>\r\n"
                   "<H1>Images for keyword: sea</H1><HR>\r\n"
                   "<CENTER><TABLE BORDER=0><TR VALIGN=TOP>\r\n"
                   "<TD><CENTER><A HREF=\"caf%C3%A9.jpg\"><IMG BORDER=0 SRC=\"tmb_caf%C3%A9.jpg\" WIDTH=240 HEIGHT=240><BR>\r\n"
                   "caf\xC3\xA9</A></CENTER>\r\n"
                   "<BR><I>\xF0\x9F\x8E\x89</I>\r\n"
                   "<BR>Keywords:\r\n"
                   "<A HREF=\"key_sea.html\">sea</A>\r\n"
                   " &nbsp;&nbsp\r\n"
                   "</TD>\r\n"
                   "<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n"
                   "</TR></TABLE></CENTER><HR><B>1 images</B></BODY></HTML>\r\n");
}

TEST(CommandLine, BrokenUtf16AndReadErrorsFailToLoad) {
  TempDir dir;
  struct Case {
    std::string exportFile, bytes;
  } cases[] = {
      {dir / "odd.txt", std::string("\xFF\xFE\"\0a\0", 6) + "x"},
      {dir / "surrogate.txt", std::string("\xFE\xFF\0\"\xD8\x3D\0\"", 8)},
      {dir / "odd-unmarked.txt", std::string("\"\0a\0", 4) + "x"},
      {dir / "surrogate-unmarked.txt", std::string("\"\0a\0\x3D\xD8", 6)},
      {"/proc/self/mem", ""},  // opens, and its first read fails
  };
  // Odd byte counts with and without a mark, a lone high surrogate D83D in big-endian and
  // little-endian order, and a file that cannot be read all exit 2 with the same message and
  // create no output folder.
  for (const auto& c : cases) {
    // /proc/self/mem has no bytes to write; opened by the program, it names the program's own
    // memory.
    if (!c.bytes.empty()) WriteFile(c.exportFile, c.bytes);
    auto r = Cli({c.exportFile, dir / "out"});
    EXPECT_EQ(r.exitCode, 2) << c.exportFile;
    EXPECT_EQ(r.err, "Failed to load \"" + c.exportFile + "\"\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(testsupport::FileExists(dir / "out")) << c.exportFile;
  }
}

// A picture, a video or other binary data named as the export is refused with what it
// is, and nothing is written.
TEST(CommandLine, AnExportThatIsNoTextIsRefused) {
  TempDir dir;
  MakeJpeg(dir / "IMG_0001.JPG", 16, 8);
  const std::string rest(6000, '\x80');
  // An ISO media header whose ftyp brand is heic, followed by 6000 bytes of filler.
  WriteFile(dir / "IMG_8563.HEIC", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + rest);
  WriteFile(dir / "IMG_8564.MOV", std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20) + rest);
  // Starts like an export line, but the NUL bytes make it binary data.
  WriteFile(dir / "data.bin", "\"a.jpg\"," + std::string(64, '\0') + "\n");
  const std::vector<std::string> before = testsupport::ListDir(dir.path());
  const struct {
    std::string file, reason;
  } cases[] = {
      {"IMG_8563.HEIC", "\"IMG_8563.HEIC\" is a picture (HEIF), not a catalogue export"},
      {"IMG_0001.JPG", "\"IMG_0001.JPG\" is a picture (JPEG), not a catalogue export"},
      {"IMG_8564.MOV", "\"IMG_8564.MOV\" is an ISO media file, not a catalogue export"},
      {"data.bin", "\"data.bin\" holds binary data, not text"},
      {dir / "IMG_8563.HEIC", "\"IMG_8563.HEIC\" is a picture (HEIF), not a catalogue export"},
  };
  // The reason names only the base name while the prefix repeats the name as given, so the
  // absolute path of the last case appears only before the colon.
  for (const auto& c : cases) {
    auto r = Cli({c.file, "out"}, dir.path());
    EXPECT_EQ(r.exitCode, 2) << c.file;
    EXPECT_EQ(r.err, "Failed to load \"" + c.file + "\": " + c.reason + "\n");
    EXPECT_EQ(r.out, "") << c.file;
    // Nothing is written: the listing matches the one taken before any run.
    EXPECT_EQ(testsupport::ListDir(dir.path()), before) << c.file;
  }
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
    // Because n was already incremented, p0 gets k1, p1 k2, p2 k0, and so on.
    exportText += "\"" + name + "\",\"c\",\"k" + std::to_string(n % 3) + "\"\n";
  }
  // p1.jpg is listed a second time, and tmb_p2.jpg is an entry whose name equals p2's thumbnail.
  exportText += "\"missing.jpg\",\"\"\n\"p1.jpg\",\"again\"\n\"tmb_p2.jpg\",\"\"\n";
  MakeJpeg(dir / "tmb_p2.jpg", 50, 60);
  // With an empty converter path the PNG and TIFF entries are left out.
  if (!convert.empty()) {
    ASSERT_EQ(testsupport::Shell(convert + " -size 120x90 gradient:red-blue '" + dir / "g.png" + "'"), 0);
    ASSERT_EQ(testsupport::Shell(convert + " -size 90x120 plasma:fractal -seed 3 '" + dir / "t.tif" + "'"), 0);
    exportText += "\"g.png\",\"\"\n\"t.tif\",\"\"\n";
  }
  WriteFile(dir / "export.txt", exportText);

  auto one = Cli({"export.txt", "one", "--jobs", "1"}, dir.path());
  // Both option spellings are accepted: a separate value and --jobs=4.
  auto four = Cli({"export.txt", "four", "--jobs=4"}, dir.path());
  ASSERT_EQ(one.exitCode, 0) << one.err;
  ASSERT_EQ(four.exitCode, 0) << four.err;
  EXPECT_EQ(one.out, four.out);
  // Status lines keep entry order whatever the worker count.
  EXPECT_NE(one.out.find("Converting missing\n...failed to open the file\nConverting p1\n"), std::string::npos);

  const auto files = testsupport::ListDir(dir / "one");
  EXPECT_EQ(files, testsupport::ListDir(dir / "four"));
  // Each extra copy gets _2: p1's second entry, the tmb_p2.jpg entry, and that entry's thumbnail
  // tmb_tmb_p2_2.jpg.
  for (const char* f : {"p1_2.jpg", "tmb_p1_2.jpg", "tmb_p2_2.jpg", "tmb_tmb_p2_2.jpg", "index.html", "key_k0.html"})
    EXPECT_TRUE(testsupport::FileExists(dir / "four/" + f)) << f;
  // "tmb_p2.jpg" would write its full-size copy over p2's thumbnail: it is tmb_p2_2.
  EXPECT_EQ(JpegSize(ReadFile(dir / "four/tmb_p2.jpg")), std::make_pair(240, 240));
  // The renamed copy keeps its source's 50x60 size, while p2's thumbnail is 240x240.
  EXPECT_EQ(JpegSize(ReadFile(dir / "four/tmb_p2_2.jpg")), std::make_pair(50, 60));
  // Every file is compared byte for byte between the one-worker and four-worker builds.
  for (const auto& f : files) EXPECT_EQ(ReadFile(dir / "one/" + f), ReadFile(dir / "four/" + f)) << f;
}

// Pruning removes what earlier builds wrote and this one does not, only while the file
// is as they left it; each removal is a line on standard error. Without --prune nothing
// goes, and --full gives the same output as a re-run.
TEST(CommandLine, PruneRemovesOnlyUntouchedFilesOfEarlierBuilds) {
  TempDir dir;
  MakeJpeg(dir / "p.jpg", 40, 30);
  MakeJpeg(dir / "q.jpg", 30, 40);
  const std::string exportFile = dir / "export.txt", out = dir / "out";
  WriteFile(exportFile, "\"" + (dir / "p.jpg") + "\",\"p\",sea\n\"" + (dir / "q.jpg") + "\",\"q\",sky\n");
  // The first build, with both pictures, writes the seven files listed next.
  ASSERT_EQ(Cli({exportFile, out, "--jobs", "1"}).exitCode, 0);
  const std::vector<std::string> both = {"index.html", "key_sea.html", "key_sky.html", "p.jpg", "q.jpg", "tmb_p.jpg", "tmb_q.jpg"};
  ASSERT_EQ(testsupport::ListDir(out), both);

  WriteFile(exportFile, "\"" + (dir / "p.jpg") + "\",\"p\",sea\n");
  const std::string wantOut = "Converting p\nCreating index.html\nCreating key_sea.html\n";
  // Without --prune, q's files stay although q has left the export.
  auto kept = Cli({exportFile, out});
  EXPECT_EQ(kept.exitCode, 0);
  EXPECT_EQ(kept.out, wantOut);
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(testsupport::ListDir(out), both);

  // Edited by hand: no longer this program's to remove.
  std::string thumbnail = ReadFile(out + "/tmb_q.jpg");
  // Flipping one bit in the middle changes the thumbnail, so the program no longer counts it as
  // its own.
  thumbnail[thumbnail.size() / 2] ^= 1;
  WriteFile(out + "/tmb_q.jpg", thumbnail);
  for (const char* mode : {"--prune", "--full"}) {
    SCOPED_TRACE(mode);
    // The extra argument is --prune a second time, or --full alongside --prune.
    auto pruned = Cli({exportFile, out, "--prune", mode});
    EXPECT_EQ(pruned.exitCode, 0);
    EXPECT_EQ(pruned.out, wantOut);
    // The first run removes; the second finds nothing left to remove.
    const std::string removed = "Removed " + out + "/key_sky.html\nRemoved " + out + "/q.jpg\n";
    // key_sky.html and q.jpg are removed; tmb_q.jpg stays because it was edited.
    EXPECT_EQ(pruned.err, std::string(mode) == "--prune" ? removed : "");
    EXPECT_EQ(testsupport::ListDir(out),
              (std::vector<std::string>{"index.html", "key_sea.html", "p.jpg", "tmb_p.jpg", "tmb_q.jpg"}));
    // The edited thumbnail is left byte for byte as written.
    EXPECT_EQ(ReadFile(out + "/tmb_q.jpg"), thumbnail);
  }

  auto help = Cli({"--help"});
  EXPECT_NE(help.out.find("--prune"), std::string::npos);
  EXPECT_NE(help.out.find("--full"), std::string::npos);
}

// Every picture that failed, and every one that converted from a damaged file, gets a
// line on standard error with its path and the reason, in entry order; the status lines
// stay as they are and the build still succeeds.
TEST(CommandLine, EachFailedOrDamagedPictureGetsItsReason) {
  TempDir dir;
  MakeJpeg(dir / "good.jpg", 64, 48);
  const std::string good = ReadFile(dir / "good.jpg");
  WriteFile(dir / "cut.jpg", good.substr(0, good.size() * 2 / 3));  // in the middle of the scan data
  // Only the eight-byte PNG signature, under a .jpg name.
  WriteFile(dir / "png.jpg", "\x89PNG\r\n\x1a\n");
  // A RIFF AVI header with nothing after it.
  WriteFile(dir / "riff.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16));
  // A folder named like a picture.
  ASSERT_EQ(mkdir((dir / "folder.jpg").c_str(), 0777), 0);
  std::string wide = "P6\n65536 2\n255\n";
  // 65536 pixels wide exceeds the encoder's 65500 maximum, so the picture decodes but cannot be
  // written.
  wide.append(size_t{65536} * 2 * 3, '\x40');
  WriteFile(dir / "wide.ppm", wide);
  WriteFile(dir / "export.txt",
            "missing.jpg,a\nfolder.jpg,b\npng.jpg,c\nriff.avi,d\ncut.jpg,e\ngood.jpg,f\nwide.ppm,g\n");

  // One worker and three must give the same standard error in entry order; -j is the short form of
  // the option.
  for (const char* jobs : {"1", "3"}) {
    const auto r = Cli({"export.txt", "out", "-j", jobs}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "keldora-gallery: missing.jpg: not found\n"
              "keldora-gallery: folder.jpg: not a regular file (a folder)\n"
              "keldora-gallery: png.jpg: not JPEG data, which its extension \".jpg\" names (it is PNG data)\n"
              "keldora-gallery: riff.avi: Video: reading the container: Invalid data found when processing input\n"
              "keldora-gallery: cut.jpg: premature end of JPEG data; the rest is grey\n"
              "keldora-gallery: wide.ppm: JPEG encoder: Maximum supported image dimension is 65500 pixels\n")
        << jobs;
    const std::string failed = "...failed to open the file\n";
    // cut.jpg gets no failed line, as it converts with its missing part grey, while wide.ppm fails
    // after its Converting line.
    EXPECT_EQ(r.out, "Converting missing\n" + failed + "Converting folder\n" + failed + "Converting png\n" + failed +
                         "Converting riff\n" + failed + "Converting cut\nConverting good\nConverting wide\n" + failed +
                         "Creating index.html\n")
        << jobs;
  }
}

// A folder no file can be created in ends the build before any picture is read: exit
// code 1, the reason on standard error, no status line for a picture, nothing left.
TEST(CommandLine, AnOutputFolderThatTakesNoFileEndsTheBuildAtOnce) {
  // A 1 MiB tmpfs mounted read-only; where mounting is not permitted the test is skipped with the
  // reason.
  testsupport::TmpfsMount readOnly(1 << 20, true);
  if (!readOnly.mounted()) GTEST_SKIP() << readOnly.why();
  TempDir dir;
  MakeJpeg(dir / "a.jpg", 40, 30);
  WriteFile(dir / "export.txt", "a.jpg,a\n");
  const auto r = Cli({"export.txt", readOnly.path()}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The reason is the system's text for a write on a read-only file system.
  EXPECT_EQ(r.err, "Cannot create file in \"" + readOnly.path() + "\": Read-only file system\n");
  EXPECT_TRUE(testsupport::ListDir(readOnly.path()).empty());
}
