#include <gtest/gtest.h>

#include <optional>

#include "TestSupport.h"
#include "gallery/ExportReader.h"
#include "gallery/ExportText.h"

using namespace keldora;
using Views = std::vector<std::string_view>;

TEST(SplitLines, LineEndsOfEveryKind) {
  struct Case {
    std::string text;
    Views lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},         // LF CR is two ends
      {"a\n", {"a"}},                     // a final end starts no line
      {"a\r\n", {"a"}},
      {"a\n\n", {"a", ""}},               // two final ends: an empty last line
      {"\n", {""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {std::string("a\0b\nc", 5), {std::string_view("a\0b", 3), "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(SplitExportLine, CommasAndQuotes) {
  struct Case {
    std::string line;
    Views fields;
  } cases[] = {
      {R"("a.jpg","Cap")", {R"("a.jpg")", R"("Cap")"}},
      {R"("a.jpg","x, y","k")", {R"("a.jpg")", R"("x, y")", R"("k")"}},
      {R"(a,b,)", {"a", "b"}},                          // a final comma adds no field
      {R"(,a)", {"", "a"}},
      {R"(a,,b)", {"a", "", "b"}},
      {R"(a)", {"a"}},
      {"", {}},
      {R"("Sun""Sea",b)", {R"("Sun""Sea")", "b"}},     // doubled quotes switch twice
      {R"(pa"th,x,y)", {R"(pa"th,x,y)"}},              // one stray quote swallows the rest
      {R"(p"a"th,x)", {R"(p"a"th)", "x"}},
      {R"("a", "b")", {R"("a")", R"( "b")"}},           // spaces belong to the field
  };
  for (const auto& c : cases) EXPECT_EQ(SplitExportLine(c.line), c.fields) << c.line;
}

TEST(Unquote, Table) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {R"("abc")", "abc"}, {R"("abc)", "ab"}, {R"("")", ""}, {R"(")", ""}, {"abc", "abc"},
      {R"(ab")", R"(ab")"}, {R"( "Sea")", R"( "Sea")"}, {R"("Sea" )", R"(Sea")"}, {"", ""},
      {R"("Sun""Sea")", R"(Sun""Sea)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Unquote(c.in), c.out) << c.in;
}

TEST(NameFromFileName, Examples) {
  struct Case {
    std::string_view path, name;
  } cases[] = {
      {R"(C:\Photos\Sea\beach.jpg)", "beach"}, {"photos/2019/a.b.png", "a.b"}, {"D:beach.jpeg", "beach"},
      {R"(C:\Photos\beach)", "beach"},         {"beach.", "beach"},             {R"(C:\Photos\.jpg)", ""},
      {R"(C:\Photos\)", ""},                   {"/home/ann/IMG_1.JPG", "IMG_1"}, {"dir.d/file", "file"},
      // A BOM keeps the opening quote in FileName; the closing one goes with the extension.
      {"\xEF\xBB\xBF\"C:\\P\\a.jpg\"", "a"},
      {"\xEF\xBB\xBF\"a.jpg\"", "\xEF\xBB\xBF\"a"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameFromFileName(c.path), c.name) << c.path;
}

TEST(ParseExportLine, FieldsOfAnEntry) {
  TEntry e = ParseExportLine(R"("C:\Pics\Beach.jpg","Sun, sand","Sea","SEA","sea", "Sea","Sea" ,"")");
  EXPECT_EQ(e.FileName, R"(C:\Pics\Beach.jpg)");
  EXPECT_EQ(e.Name, "Beach");
  EXPECT_EQ(e.Caption, "Sun, sand");
  EXPECT_EQ(e.Keywords, (std::vector<std::string>{"sea", "sea", "sea", R"( "sea")", R"(sea")", ""}));
}

TEST(ParseExportLine, LettersBeyondAsciiKeepTheirCase) {
  TEntry e = ParseExportLine("\"a.jpg\",\"\",\"\xC3\x89t\xC3\xA9 AB\"");
  ASSERT_EQ(e.Keywords.size(), 1u);
  EXPECT_EQ(e.Keywords[0], "\xC3\x89t\xC3\xA9 ab");
  EXPECT_EQ(e.Caption, "");
}

TEST(ParseExportLine, LinesOutsideTheFormatsLimit) {
  TEntry one = ParseExportLine(R"("only.jpg")");
  EXPECT_EQ(one.FileName, "only.jpg");
  EXPECT_EQ(one.Caption, "");
  EXPECT_TRUE(one.Keywords.empty());

  TEntry emptyFields = ParseExportLine(R"(,,"k")");
  EXPECT_EQ(emptyFields.FileName, "");
  EXPECT_EQ(emptyFields.Name, "");
  EXPECT_EQ(emptyFields.Caption, "");
  EXPECT_EQ(emptyFields.Keywords, std::vector<std::string>{"k"});
}

namespace {

// UTF-16 with its byte-order mark, in either byte order.
std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    bytes += bigEndian ? hi : lo;
    bytes += bigEndian ? lo : hi;
  }
  return bytes;
}

}  // namespace

TEST(LoadExportLines, ByteOrderMarksAndUtf16) {
  testsupport::TempDir dir;
  const std::string cafe = "\"caf\xC3\xA9.jpg\",\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\x89\",\"Sea\"";  // ends in an emoji
  const std::u16string cafe16 = u"\"caf\u00E9.jpg\",\"\u00E9t\u00E9 \U0001F389\",\"Sea\"";
  struct Case {
    const char* what;
    std::string bytes;
    Views lines;
    bool utf8;
  } cases[] = {
      {"UTF-8 with a mark", "\xEF\xBB\xBF\"p/a.jpg\",\"c\"\r\n\r\n\"b.png\",\"x\"\n",
       {"\"p/a.jpg\",\"c\"", "", "\"b.png\",\"x\""}, false},
      {"UTF-8 beyond ASCII with a mark", "\xEF\xBB\xBF" + cafe + "\r\n", {cafe}, true},
      {"UTF-8 beyond ASCII", cafe + "\n" + cafe, {cafe, cafe}, true},
      {"UTF-16LE", Utf16(cafe16 + u"\r\n" + cafe16 + u"\r\n", false), {cafe, cafe}, true},
      {"UTF-16BE", Utf16(cafe16 + u"\n", true), {cafe}, true},
      {"UTF-16 of ASCII", Utf16(u"\"a.jpg\",\"b\"\r\"c.jpg\",\"d\"", false), {"\"a.jpg\",\"b\"", "\"c.jpg\",\"d\""}, false},
      {"UTF-16 mark alone", "\xFF\xFE", {}, false},
      {"UTF-16 NUL is a character", Utf16(std::u16string(u"a\0b", 3), false), {std::string_view("a\0b", 3)}, false},
      // Anything else byte for byte, as always.
      {"Latin-1", "\"caf\xE9.jpg\",\"\xE9t\xE9\"\n", {"\"caf\xE9.jpg\",\"\xE9t\xE9\""}, false},
      {"overlong UTF-8", "\"a\xC0\xAF.jpg\",\"\xC3\xA9\"", {"\"a\xC0\xAF.jpg\",\"\xC3\xA9\""}, false},
      {"a mark not at the start", "\"a.jpg\",\"b\"\n\xEF\xBB\xBF\"c.jpg\",\"d\"",
       {"\"a.jpg\",\"b\"", "\xEF\xBB\xBF\"c.jpg\",\"d\""}, true},
      {"half a UTF-8 mark", "\xEF\xBB\"a.jpg\",\"b\"", {"\xEF\xBB\"a.jpg\",\"b\""}, false},
      {"empty", "", {}, false},
  };
  for (const auto& c : cases) {
    testsupport::WriteFile(dir / "e.txt", c.bytes);
    auto loaded = LoadExportLines(dir / "e.txt");
    ASSERT_TRUE(loaded) << c.what;
    EXPECT_EQ(loaded->lines, c.lines) << c.what;
    EXPECT_EQ(loaded->utf8, c.utf8) << c.what;
  }

  testsupport::WriteFile(dir / "e.txt", "\xEF\xBB\xBF\"p/a.jpg\",\"c\"");
  auto marked = LoadExportLines(dir / "e.txt");
  ASSERT_TRUE(marked);
  const EntryList entries = ParseExportLines(std::move(*marked));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].FileName, "p/a.jpg");  // the first picture is found, not "\xEF\xBB\xBF\"p/a.jpg\""
  EXPECT_EQ(entries[0].Name, "a");
}

TEST(LoadExportLines, FailsForBrokenUtf16AndReadErrors) {
  testsupport::TempDir dir;
  const std::string ok = Utf16(u"\"a.jpg\",\"b\"", false);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"odd byte count", ok + "x"},
      {"odd byte count, big-endian", Utf16(u"\"a.jpg\",\"b\"", true) + "x"},
      {"one byte after the mark", "\xFE\xFF" "a"},
      {"high surrogate last", ok + std::string("\x3D\xD8", 2)},
      {"high surrogate then a letter", ok + std::string("\x3D\xD8\x41\x00", 4)},
      {"two high surrogates", ok + std::string("\x3D\xD8\x3D\xD8\x89\xDF", 6)},
      {"low surrogate alone", ok + std::string("\x89\xDF\x41\x00", 4)},
  };
  for (const auto& c : cases) {
    testsupport::WriteFile(dir / "e.txt", c.bytes);
    EXPECT_FALSE(LoadExportLines(dir / "e.txt")) << c.what;
  }
  EXPECT_FALSE(LoadExportLines(dir / "missing.txt"));
  // Opens, and its first read fails.
  EXPECT_FALSE(LoadExportLines("/proc/self/mem"));
}

namespace {

// UTF-16 as editors save it without a mark, in either byte order.
std::string Utf16WithoutMark(std::u16string_view text, bool bigEndian) { return Utf16(text, bigEndian).substr(2); }

}  // namespace

// Without a mark, UTF-16 is told by its ASCII characters in the first 2,048 units, and
// then read exactly as UTF-16 with a mark is.
TEST(LoadExportLines, Utf16WithoutAMark) {
  testsupport::TempDir dir;
  const std::u16string cafe16 = u"\"caf\u00E9.jpg\",\"\u00E9t\u00E9 \U0001F389\",\"Sea\"";
  const std::string cafe = "\"caf\xC3\xA9.jpg\",\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\x89\",\"Sea\"";
  // Two units of eight are ASCII: a quarter. One of eight is too few, and the bytes stay.
  const std::u16string quarter = u"\u00E9\u00E9a\u00E9\u00E9\u00E9b\u00E9";
  const std::u16string fewer = u"\u00E9\u00E9a\u00E9\u00E9\u00E9\u00E9\u00E9";
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::vector<std::string>> lines;  // none: fails to load
  } cases[] = {
      {"little-endian", Utf16WithoutMark(cafe16 + u"\r\n" + cafe16, false), {{cafe, cafe}}},
      {"big-endian", Utf16WithoutMark(cafe16 + u"\n", true), {{cafe}}},
      {"a quarter ASCII", Utf16WithoutMark(quarter, false), {{"\xC3\xA9\xC3\xA9" "a\xC3\xA9\xC3\xA9\xC3\xA9" "b\xC3\xA9"}}},
      {"under a quarter ASCII", Utf16WithoutMark(fewer, false), {{Utf16WithoutMark(fewer, false)}}},
      {"ASCII in both byte orders", std::string("\"\0a\0\0b\0\"", 8) + ",x", {{std::string("\"\0a\0\0b\0\",x", 10)}}},
      {"ASCII only past the first 2,048 units", std::string(4096, '\xE9') + Utf16WithoutMark(u"\"a.jpg\"", false),
       {{std::string(4096, '\xE9') + Utf16WithoutMark(u"\"a.jpg\"", false)}}},
      {"odd byte count", Utf16WithoutMark(u"\"a.jpg\",\"b\"", false) + "x", std::nullopt},
      {"odd byte count, big-endian", Utf16WithoutMark(u"\"a.jpg\",\"b\"", true) + "x", std::nullopt},
      {"unpaired surrogate", Utf16WithoutMark(u"\"a.jpg\",\"b\"", false) + std::string("\x3D\xD8\x41\x00", 4),
       std::nullopt},
  };
  for (const auto& c : cases) {
    testsupport::WriteFile(dir / "e.txt", c.bytes);
    std::string refusal = "stale";
    auto loaded = LoadExportLines(dir / "e.txt", refusal);
    EXPECT_EQ(refusal, "") << c.what;
    ASSERT_EQ(loaded.has_value(), c.lines.has_value()) << c.what;
    if (loaded) {
      EXPECT_EQ(std::vector<std::string>(loaded->lines.begin(), loaded->lines.end()), *c.lines) << c.what;
    }
  }
}

// A picture or other binary file named as the export is refused from its first bytes,
// with what it is; text with a few NULs, or one that only starts like a signature, loads.
TEST(LoadExportLines, RefusesWhatIsNoText) {
  testsupport::TempDir dir;
  const std::string tail(200, 'x');
  const std::string picture = ", not a catalogue export";
  // NULs in a keyword, as a few are in some exports: sixteen are too many.
  const std::string nuls = "\"a.jpg\",\"\",\"" + std::string(16, '\0') + "\"\n";
  const std::string fewNuls = "\"a.jpg\",\"\",\"" + std::string(15, '\0') + "\"\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string refusal;  // empty: loads
  } cases[] = {
      {"IMG_8563.HEIC", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + tail, " is a picture (HEIF)" + picture},
      {"a.avif", std::string("\0\0\0\x1C" "ftypavif\0\0\0\0avifmif1miaf", 28) + tail, " is a picture (HEIF)" + picture},
      {"clip.mov", std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20) + tail, " is an ISO media file" + picture},
      {"clip.mp4", std::string("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24) + tail, " is an ISO media file" + picture},
      {"p.jpg", "\xFF\xD8\xFF\xE0" + tail, " is a picture (JPEG)" + picture},
      {"p.png", "\x89PNG\r\n\x1A\n" + tail, " is a picture (PNG)" + picture},
      {"p.gif", "GIF87a" + tail, " is a picture (GIF)" + picture},
      {"p.tif", std::string("II*\0", 4) + tail, " is a picture (TIFF)" + picture},
      {"p.tiff", std::string("MM\0*", 4) + tail, " is a picture (TIFF)" + picture},
      {"p.webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + tail, " is a picture (WebP)" + picture},
      {"p.jxl", "\xFF\x0A" + tail, " is a picture (JPEG XL)" + picture},
      {"boxed.jxl", std::string("\0\0\0\x0CJXL \r\n\x87\n", 12) + tail, " is a picture (JPEG XL)" + picture},
      {"p.psd", std::string("8BPS\0\x01", 6) + tail, " is a picture (PSD)" + picture},
      {"nuls.txt", nuls, " holds binary data, not text"},
      {"picture.dat", "\xFF\xD8\xFF\xE0" + std::string(1 << 20, 'x'), " is a picture (JPEG)" + picture},
      // Text: a BMP's "BM" may start a line; the other signatures need all their bytes.
      {"bm.txt", "BMW.jpg,car\n", ""},
      {"riff.txt", "RIFFRAFF.jpg,x\nabcdWEBP\n", ""},
      {"ftyp.txt", "ftyp.jpg,x\n", ""},
      {"gif.txt", "GIF.jpg,x\n", ""},
      {"few-nuls.txt", fewNuls, ""},
      {"nuls-late.txt", std::string(4096, 'x') + nuls, ""},
      {"utf16.txt", Utf16WithoutMark(u"\"a.jpg\",\"b\"\r\n\"c.jpg\",\"d\"\r\n", false), ""},
      {"empty.txt", "", ""},
  };
  for (const auto& c : cases) {
    testsupport::WriteFile(dir / c.name, c.bytes);
    std::string refusal;
    auto loaded = LoadExportLines(dir / c.name, refusal);
    EXPECT_EQ(loaded.has_value(), c.refusal.empty()) << c.name;
    EXPECT_EQ(refusal, c.refusal.empty() ? "" : "\"" + std::string(c.name) + "\"" + c.refusal) << c.name;
  }
  // Too large to read, it is still told for what it is; text that is too large just fails.
  std::string refusal;
  EXPECT_FALSE(LoadExportLines(dir / "p.png", refusal, 100));
  EXPECT_EQ(refusal, "\"p.png\" is a picture (PNG)" + picture);
  EXPECT_FALSE(LoadExportLines(dir / "nuls-late.txt", refusal, 100));
  EXPECT_EQ(refusal, "");
}

TEST(IsNonAsciiUtf8, EdgesOfEveryForm) {
  struct Case {
    std::string_view text;
    bool utf8;
  } cases[] = {
      {"", false}, {"plain ASCII, a little longer than a word", false},
      {"\xC2\x80", true}, {"\xDF\xBF", true}, {"\xC1\xBF", false}, {"\xC0\x80", false},  // overlong two-byte forms
      {"\xE0\xA0\x80", true}, {"\xE0\x9F\xBF", false},                                   // overlong three-byte
      {"\xED\x9F\xBF", true}, {"\xED\xA0\x80", false}, {"\xED\xBF\xBF", false},          // surrogates
      {"\xEF\xBF\xBF", true}, {"\xF0\x90\x80\x80", true}, {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x8F\xBF\xBF", true}, {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false},  // above U+10FFFF
      {"\x80", false}, {"\xBF", false}, {"\xFF", false}, {"\xFE", false},
      {"\xE2\x82", false}, {"\xE2\x82\xAC", true}, {"\xE2\x28\xAC", false}, {"\xF0\x9F\x8E", false},
      {"seventeen bytes: \xC3\xA9", true}, {"seventeen bytes: \xC3", false}, {"\xC3\xA9 then plain ASCII text", true},
      {"long ASCII run then a stray byte: \x80 and more ASCII after it", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNonAsciiUtf8(c.text), c.utf8) << testing::PrintToString(std::string(c.text));
}

// Many fields on one line, by both routes: each field is cut at its own comma and no
// keyword runs into the next. (Lines of millions of fields are timed in bench/.)
TEST(ParseExportLine, ManyFields) {
  std::string line = "\"dir/B.c.JPG\",Cap";
  for (int i = 0; i < 20000; ++i) line += i % 3 == 0 ? ",\"\"" : i % 3 == 1 ? ",K" + std::to_string(i) : ",\"A,B\"";
  const TEntry one = ParseExportLine(line);
  EXPECT_EQ(one.Name, "B.c");
  EXPECT_EQ(one.Caption, "Cap");
  ASSERT_EQ(one.Keywords.size(), 20000u);
  EXPECT_EQ(one.Keywords[0], "");
  EXPECT_EQ(one.Keywords[1], "k1");
  EXPECT_EQ(one.Keywords[19999], "k19999");
  EXPECT_EQ(one.Keywords[2], "a,b");
  EXPECT_EQ(one.Keywords[19997], "a,b");

  const EntryList list = ParseExportLines(ExportLinesFromText(line + "\r\n" + line));
  ASSERT_EQ(list.size(), 2u);
  for (const TEntry& e : list) {
    EXPECT_EQ(e.FileName, one.FileName);
    EXPECT_EQ(e.Name, one.Name);
    EXPECT_EQ(e.Caption, one.Caption);
    EXPECT_EQ(e.Keywords, one.Keywords);
  }
}

namespace {

void ExpectSameEntry(const TEntry& got, const TEntry& want, const std::string& what) {
  EXPECT_EQ(got.FileName, want.FileName) << what;
  EXPECT_EQ(got.Name, want.Name) << what;
  EXPECT_EQ(got.Caption, want.Caption) << what;
  EXPECT_EQ(got.Keywords, want.Keywords) << what;
}

}  // namespace

// A loaded export's entries view its text, keywords lowered where they stand: each entry is
// what ParseExportLine makes of its line, whatever the neighbouring fields and lines hold.
TEST(ParseExportLines, SameEntriesAsEachLineAlone) {
  const std::vector<std::string> lines = {
      R"("C:\Pics\BEACH.JPG","Sun, SAND","Sea","SEA","sea", "Sea","Sea" ,"")",
      R"("only.JPG")",
      R"(,,"K")",
      "",
      R"(pa"th,X,Y)",
      R"(p"a"th,"Cap","KEY","","Key",)",
      "\"a.jpg\",\"\",\"\xC3\x89t\xC3\xA9 AB\"",
      R"(D:Beach.jpeg,"CAPTION",UPPER,lower)",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "e.txt", text);
  std::u16string text16;
  for (unsigned char c : text) text16 += c < 0x80 ? char16_t(c) : u'\u00C9';  // one letter beyond ASCII
  testsupport::WriteFile(dir / "e16.txt", Utf16(text16, false));

  for (const char* file : {"e.txt", "e16.txt"}) {
    auto loaded = LoadExportLines(dir / file);
    ASSERT_TRUE(loaded) << file;
    const std::vector<std::string> original(loaded->lines.begin(), loaded->lines.end());
    const EntryList list = ParseExportLines(std::move(*loaded));
    std::vector<std::string> nonEmpty;
    for (const std::string& line : original)
      if (!line.empty()) nonEmpty.push_back(line);
    ASSERT_EQ(list.size(), nonEmpty.size()) << file;
    for (size_t i = 0; i < list.size(); ++i) ExpectSameEntry(list[i], ParseExportLine(nonEmpty[i]), nonEmpty[i]);
  }
}

// The views stay valid when the list is moved, copied or refilled, and while any list that
// holds the same load exists; a hand-made entry owns its text.
TEST(ParseExportLines, EntriesOutliveMovesCopiesAndReloads) {
  const TEntry first = ParseExportLine(R"("a/First.jpg","One","Sea")");
  const TEntry second = ParseExportLine(R"("b/Second.png","Two","SKY","sun")");

  EntryList list = ParseExportLines(ExportLinesFromText(R"("a/First.jpg","One","Sea")"));
  EntryList copy = list;
  EntryList moved = std::move(list);
  TEntry copied = moved[0];
  list = ParseExportLines(ExportLinesFromText("\n" R"("b/Second.png","Two","SKY","sun")" "\n"));
  moved = EntryList();  // `copy` still holds the first load
  ASSERT_EQ(copy.size(), 1u);
  ExpectSameEntry(copy[0], first, "copy");
  ExpectSameEntry(copied, first, "entry copied out");
  ASSERT_EQ(list.size(), 1u);
  ExpectSameEntry(list[0], second, "refilled");
  copy = list;
  copied = list[0];
  list = EntryList();
  ExpectSameEntry(copied, second, "entry copied from a list that is gone, its load held by a copy");

  TEntry made{std::string("c/Made.gif"), std::string("Made"), std::string("cap"), std::vector<std::string>{"x", "y"}};
  TEntry madeCopy = made;
  made = TEntry();
  EXPECT_EQ(madeCopy.FileName, "c/Made.gif");
  EXPECT_EQ(madeCopy.Name, "Made");
  EXPECT_EQ(madeCopy.Caption, "cap");
  EXPECT_EQ(madeCopy.Keywords, (EntryKeywords{"x", "y"}));
  EXPECT_TRUE(made.FileName.empty() && made.Keywords.empty());
}
