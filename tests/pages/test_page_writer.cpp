/*
 * Tests RenderPage and WritePage: a page is a fixed head, one cell per shown entry in rows of four
 * padded with filler cells, and a tail counting the shown entries. Most tests compare whole pages
 * with strings built from kHead, PlainCell, kFiller, kNewRow and Tail, using Gallery for entries
 * whose stems equal their names. The rest cover a keyword page limited to chosen indexes, escaping
 * of text and links, clip links for videos, the UTF-8 declaration, renamed keyword pages, and how
 * WritePage replaces, keeps or fails to write its file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestSupport.h"
#include "pages/PageWriter.h"

using namespace keldora;

namespace {

// The head for the title "Full Gallery" when the source asks for no UTF-8 declaration; with one, a
// META line comes before TITLE, as Utf8DeclarationAndRenamedKeywordPages shows.
const std::string kHead =
    "<HTML><HEAD><TITLE>Full Gallery</TITLE></HEAD>\r\n"
    "<BODY BGCOLOR=#000000 TEXT=#FFFFFF LINK=#FF0000 ALINK=#FF0000 VLINK=#FF0000>\r\n"
    "<H1>Full Gallery</H1><HR>\r\n"
    "<CENTER><TABLE BORDER=0><TR VALIGN=TOP>\r\n";

// The cell of an entry with no caption, keywords or clip, whose name needs no escaping: the
// thumbnail tmb_NAME.jpg links NAME.jpg and the name is the link's text.
std::string PlainCell(const std::string& name) {
  return "<TD><CENTER><A HREF=\"" + name + ".jpg\"><IMG BORDER=0 SRC=\"tmb_" + name +
         ".jpg\" WIDTH=240 HEIGHT=240><BR>\r\n" + name + "</A></CENTER>\r\n</TD>\r\n";
}

// The count is always followed by "images", so one entry gives "1 images".
std::string Tail(int count) {
  return "</TR></TABLE></CENTER><HR><B>" + std::to_string(count) + " images</B></BODY></HTML>\r\n";
}

// A filler cell pads the last row up to four cells; kNewRow closes a row after its fourth cell
// when more entries follow.
const std::string kFiller = "<TD>&nbsp;</TD>\r\n";
const std::string kNewRow = "</TR><TR VALIGN=TOP>\r\n";

// Entries p1.jpg to pN.jpg, named p1 to pN, with no caption or keywords; each stem is the entry's
// name, so every link target is that name unchanged.
struct Gallery {
  std::vector<TEntry> entries;
  std::vector<EntryText> stems;
  explicit Gallery(int n) {
    for (int i = 1; i <= n; ++i) {
      entries.push_back({"p" + std::to_string(i) + ".jpg", "p" + std::to_string(i), "", {}});
      stems.push_back(entries.back().Name);
    }
  }
  PageSource source() const { return {entries, stems}; }
};

}  // namespace

TEST(PageWriter, RowsOfFourWithFillers) {
  Gallery none(0), four(4), five(5);
  // No entries still gives one row of four fillers; five entries start a second row after the
  // fourth cell, and the fifth cell is followed by three fillers.
  EXPECT_EQ(RenderPage("Full Gallery", none.source(), nullptr), kHead + kFiller + kFiller + kFiller + kFiller + Tail(0));
  EXPECT_EQ(RenderPage("Full Gallery", four.source(), nullptr),
            kHead + PlainCell("p1") + PlainCell("p2") + PlainCell("p3") + PlainCell("p4") + Tail(4));
  EXPECT_EQ(RenderPage("Full Gallery", five.source(), nullptr),
            kHead + PlainCell("p1") + PlainCell("p2") + PlainCell("p3") + PlainCell("p4") + kNewRow + PlainCell("p5") +
                kFiller + kFiller + kFiller + Tail(5));
}

TEST(PageWriter, KeywordPageShowsOnlyItsEntriesWithCaptionAndKeywords) {
  std::vector<TEntry> entries = {
      {"a.jpg", "a", "Tom & Jerry <3 &amp;", {"sea", ""}},
      {"b.jpg", "b", "", {"sky"}},
      {"c.jpg", "c", "", {"sea"}},
  };
  std::vector<EntryText> stems = {"a", "b", "c"};
  // Indexes into entries: a and c are shown, b is left out, and the tail counts 2.
  std::vector<uint32_t> shown = {0, 2};
  // The caption is escaped as plain text, so an existing "&amp;" becomes "&amp;amp;"; an empty
  // keyword still gets a link to key_.html, and c, having no caption, has no <I> line.
  const std::string expected =
      "<HTML><HEAD><TITLE>Images for keyword: sea</TITLE></HEAD>\r\n"
      "<BODY BGCOLOR=#000000 TEXT=#FFFFFF LINK=#FF0000 ALINK=#FF0000 VLINK=#FF0000>\r\n"
      "<H1>Images for keyword: sea</H1><HR>\r\n"
      "<CENTER><TABLE BORDER=0><TR VALIGN=TOP>\r\n"
      "<TD><CENTER><A HREF=\"a.jpg\"><IMG BORDER=0 SRC=\"tmb_a.jpg\" WIDTH=240 HEIGHT=240><BR>\r\n"
      "a</A></CENTER>\r\n"
      "<BR><I>Tom &amp; Jerry &lt3 &amp;amp;</I>\r\n"
      "<BR>Keywords:\r\n"
      "<A HREF=\"key_sea.html\">sea</A>\r\n"
      "<A HREF=\"key_.html\"></A>\r\n"
      " &nbsp;&nbsp\r\n"
      "</TD>\r\n"
      "<TD><CENTER><A HREF=\"c.jpg\"><IMG BORDER=0 SRC=\"tmb_c.jpg\" WIDTH=240 HEIGHT=240><BR>\r\n"
      "c</A></CENTER>\r\n"
      "<BR>Keywords:\r\n"
      "<A HREF=\"key_sea.html\">sea</A>\r\n"
      " &nbsp;&nbsp\r\n"
      "</TD>\r\n"
      "<TD>&nbsp;</TD>\r\n"
      "<TD>&nbsp;</TD>\r\n"
      "</TR></TABLE></CENTER><HR><B>2 images</B></BODY></HTML>\r\n";
  EXPECT_EQ(RenderPage("Images for keyword: sea", {entries, stems}, &shown), expected);
}

TEST(PageWriter, UnsafeNamesAreEscapedAndLinksStayWorking) {
  // The stem (with its _2 suffix) names the files and the entry's name is the shown text.
  std::vector<TEntry> entries = {{"x", "caf\xC3\xA9 #1?", "", {"<script>", "100%"}}};
  std::vector<EntryText> stems = {"caf\xC3\xA9 #1?_2"};
  std::string page = RenderPage("Images for keyword: <b>", {entries, stems}, nullptr);
  EXPECT_NE(page.find("<TITLE>Images for keyword: &lt;b&gt;</TITLE>"), std::string::npos);
  // In links the UTF-8 bytes, '#' and '?' are percent-encoded, e.g. 0xC3 to %C3 and '#' to %23,
  // while the shown name keeps them raw.
  EXPECT_NE(page.find("<A HREF=\"caf%C3%A9 %231%3F_2.jpg\"><IMG BORDER=0 SRC=\"tmb_caf%C3%A9 %231%3F_2.jpg\""),
            std::string::npos);
  EXPECT_NE(page.find("\r\ncaf\xC3\xA9 #1?</A></CENTER>\r\n"), std::string::npos);
  EXPECT_NE(page.find("<A HREF=\"key_&lt;script&gt;.html\">&lt;script&gt;</A>"), std::string::npos);
  // A '%' in a keyword becomes %25 only in the link, so the page key_100%.html is asked for
  // correctly.
  EXPECT_NE(page.find("<A HREF=\"key_100%25.html\">100%</A>"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);

  // Quote and ampersand become entities; DEL (0x7F) and control bytes are percent-encoded as %7F
  // and %01.
  EXPECT_EQ(EscapeLink("a\"b&c\x7F\x01"), "a&quot;b&amp;c%7F%01");
  EXPECT_EQ(EscapeText("plain name-1_(2).x"), "plain name-1_(2).x");
}

// A video's clip, when one was written, is what its thumbnail links; nothing else of its
// cell changes, and an entry without a clip (a picture, a video that failed) links its
// full-size copy.
TEST(PageWriter, AThumbnailLinksItsVideoClipWhenThereIsOne) {
  std::vector<TEntry> entries = {
      {"p.jpg", "p", "", {}}, {"v.MOV", "v", "", {}}, {"f.mp4", "f", "", {}}, {"x #1.mkv", "x #1", "", {}}};
  std::vector<EntryText> stems = {"p", "v_2", "f", "x #1"};
  // One per entry: empty means no clip, otherwise the extension added to the stem as the
  // thumbnail's target, e.g. stem v_2 with ".mov" links v_2.mov; f, with none, links f.jpg like a
  // picture.
  const std::vector<std::string_view> clips = {"", ".mov", "", ".mkv"};
  PageSource source{entries, stems};
  source.clips = &clips;
  const auto cell = [](const std::string& target, const std::string& stem, const std::string& name) {
    return "<TD><CENTER><A HREF=\"" + target + "\"><IMG BORDER=0 SRC=\"tmb_" + stem +
           ".jpg\" WIDTH=240 HEIGHT=240><BR>\r\n" + name + "</A></CENTER>\r\n</TD>\r\n";
  };
  EXPECT_EQ(RenderPage("Full Gallery", source, nullptr),
            kHead + PlainCell("p") + cell("v_2.mov", "v_2", "v") + PlainCell("f") +
                cell("x %231.mkv", "x %231", "x #1") + Tail(4));
}

TEST(PageWriter, Utf8DeclarationAndRenamedKeywordPages) {
  std::vector<TEntry> entries = {{"caf\xC3\xA9.jpg", "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9", {"ac/dc", "sea"}}};
  std::vector<EntryText> stems = {"caf\xC3\xA9"};
  // A keyword mapped here links the given file name, escaped again as a link, so "%2F" is written
  // as "%252F"; "sea", not mapped, keeps key_sea.html.
  const std::unordered_map<std::string, std::string> renamed = {{"ac/dc", "key_ac%2Fdc.html"}};
  const std::string body =
      "<BODY BGCOLOR=#000000 TEXT=#FFFFFF LINK=#FF0000 ALINK=#FF0000 VLINK=#FF0000>\r\n"
      "<H1>Images for keyword: ac/dc</H1><HR>\r\n"
      "<CENTER><TABLE BORDER=0><TR VALIGN=TOP>\r\n"
      "<TD><CENTER><A HREF=\"caf%C3%A9.jpg\"><IMG BORDER=0 SRC=\"tmb_caf%C3%A9.jpg\" WIDTH=240 HEIGHT=240><BR>\r\n"
      "caf\xC3\xA9</A></CENTER>\r\n"
      "<BR><I>\xC3\xA9t\xC3\xA9</I>\r\n"
      "<BR>Keywords:\r\n"
      "<A HREF=\"key_ac%252Fdc.html\">ac/dc</A>\r\n"  // the browser asks for the file key_ac%2Fdc.html
      "<A HREF=\"key_sea.html\">sea</A>\r\n"
      " &nbsp;&nbsp\r\n"
      "</TD>\r\n"
      "<TD>&nbsp;</TD>\r\n"
      "<TD>&nbsp;</TD>\r\n"
      "<TD>&nbsp;</TD>\r\n"
      "</TR></TABLE></CENTER><HR><B>1 images</B></BODY></HTML>\r\n";
  EXPECT_EQ(RenderPage("Images for keyword: ac/dc", {entries, stems, &renamed, true}, nullptr),
            "<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">"
            "<TITLE>Images for keyword: ac/dc</TITLE></HEAD>\r\n" + body);
  EXPECT_EQ(RenderPage("Images for keyword: ac/dc", {entries, stems, &renamed, false}, nullptr),
            "<HTML><HEAD><TITLE>Images for keyword: ac/dc</TITLE></HEAD>\r\n" + body);
}

TEST(PageWriter, WritesTheFileWholeAndReportsFailure) {
  testsupport::TempDir dir;
  Gallery g(1);
  testsupport::WriteFile(dir / "index.html", "old");
  // Whatever scratch holds beforehand does not reach the file, as the next check shows.
  std::string scratch = "left over";
  WritePage("Full Gallery", dir / "index.html", g.source(), nullptr, scratch);
  EXPECT_EQ(testsupport::ReadFile(dir / "index.html"), kHead + PlainCell("p1") + kFiller + kFiller + kFiller + Tail(1));
  EXPECT_EQ(testsupport::ListDir(dir.path()), std::vector<std::string>{"index.html"});  // no temporary left
  // A page whose folder does not exist is reported by a runtime_error.
  EXPECT_THROW(WritePage("t", dir / "missing/sub.html", g.source(), nullptr, scratch), std::runtime_error);
}

// A page of many pieces goes to its file a piece at a time: long names straight from the
// entries, plain or escaped, and small cells across the pieces' ends, all as RenderPage
// gives them. Written again unchanged, the file stays as it was; changed, it is replaced.
TEST(PageWriter, ALargePageIsWrittenInPiecesAsRendered) {
  std::vector<TEntry> entries;
  std::vector<EntryText> stems;
  // A 3 MiB plain name and a name of about 2 MiB needing escapes, among 20000 entries with a
  // caption on every third one and keywords k0 to k4.
  const std::string plain(3 << 20, 'n'), escaped = std::string(1 << 20, '%') + "\xC3\xA9&<>\"" + std::string(1 << 20, 'e');
  for (int i = 0; i < 20000; ++i) {
    const std::string name = i == 7 ? plain : i == 9000 ? escaped : "p" + std::to_string(i);
    entries.push_back({name + ".jpg", name, i % 3 ? "" : "cap & <i>", {"k" + std::to_string(i % 5)}});
  }
  for (const TEntry& e : entries) stems.push_back(e.Name);
  const PageSource source{entries, stems};
  const std::string rendered = RenderPage("Full Gallery", source, nullptr);
  // Over 10 MiB, so the page must span many pieces.
  ASSERT_GT(rendered.size(), size_t{10} << 20);

  testsupport::TempDir dir;
  std::string scratch;
  WritePage("Full Gallery", dir / "index.html", source, nullptr, scratch);
  EXPECT_TRUE(testsupport::ReadFile(dir / "index.html") == rendered);
  // The long names go to the file straight from the entries, so scratch never has to hold one.
  EXPECT_LT(scratch.capacity(), size_t{4} << 20);  // a piece, not the page

  struct stat before {}, after {};
  ASSERT_EQ(::stat((dir / "index.html").c_str(), &before), 0);
  WritePage("Full Gallery", dir / "index.html", source, nullptr, scratch);
  ASSERT_EQ(::stat((dir / "index.html").c_str(), &after), 0);
  // Same inode and modification time: an unchanged page leaves the file untouched.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // source refers to these vectors, so this edit reaches the next WritePage and RenderPage.
  entries.back().Caption = "a new caption";
  WritePage("Full Gallery", dir / "index.html", source, nullptr, scratch);
  EXPECT_TRUE(testsupport::ReadFile(dir / "index.html") == RenderPage("Full Gallery", source, nullptr));
  ASSERT_EQ(::stat((dir / "index.html").c_str(), &after), 0);
  // A new inode shows the changed page was written to a new file that replaced the old one.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(testsupport::ListDir(dir.path()), std::vector<std::string>{"index.html"});
}
