#include <gtest/gtest.h>

#include "TestSupport.h"
#include "gallery/ExportReader.h"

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

TEST(LoadExportLines, ReadsBytesAsTheyAre) {
  testsupport::TempDir dir;
  const std::string bytes = "\xEF\xBB\xBF\"p/a.jpg\",\"c\"\r\n\r\n\"b.png\",\"\xFF\"\n";
  testsupport::WriteFile(dir / "e.txt", bytes);
  auto loaded = LoadExportLines(dir / "e.txt");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->lines, (Views{"\xEF\xBB\xBF\"p/a.jpg\",\"c\"", "", "\"b.png\",\"\xFF\""}));

  std::vector<TEntry> entries = ParseExportLines(loaded->lines);  // the empty line gives no entry
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].FileName, "\xEF\xBB\xBF\"p/a.jpg\"");
  EXPECT_EQ(entries[0].Name, "a");
  EXPECT_EQ(entries[1].Caption, "\xFF");

  testsupport::WriteFile(dir / "empty.txt", "");
  auto empty = LoadExportLines(dir / "empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->lines.empty());

  EXPECT_FALSE(LoadExportLines(dir / "missing.txt"));
}

// Lines far beyond any real catalogue's: one of 100 MB, and one of five million fields.
// Both are read in one pass; a scan that restarted per field would not finish.
TEST(ParseExportLine, HugeLinesAndFieldCounts) {
  std::string caption(100u << 20, 'c');
  caption[12345] = ',';  // inside the quotes: part of the caption
  const std::string longLine = "a.jpg,\"" + caption + "\"";
  const TEntry big = ParseExportLine(longLine);
  EXPECT_EQ(big.Caption, caption);
  EXPECT_TRUE(big.Keywords.empty());

  std::string manyFields = "\"dir/b.c.jpg\",cap";
  for (int i = 0; i < 5000000; ++i) manyFields += i % 2 ? ",K" : ",\"\"";
  const TEntry many = ParseExportLine(manyFields);
  EXPECT_EQ(many.Name, "b.c");
  ASSERT_EQ(many.Keywords.size(), 5000000u);
  EXPECT_EQ(many.Keywords[0], "");
  EXPECT_EQ(many.Keywords[4999999], "k");

  const std::string text = longLine + "\r\n" + manyFields + "\n";
  const std::vector<std::string_view> lines = SplitLines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), longLine.size());
  EXPECT_EQ(lines[1], manyFields);
}
