#include <gtest/gtest.h>

#include "gallery/KeywordIndex.h"
#include "gallery/OutputStems.h"

using namespace keldora;

namespace {
std::vector<TEntry> Named(std::initializer_list<const char*> names) {
  std::vector<TEntry> entries;
  for (const char* n : names) entries.push_back({std::string(n) + ".jpg", n, "", {}});
  return entries;
}
}  // namespace

TEST(OutputStems, SharedNamesGetFreeSuffixes) {
  EXPECT_EQ(AssignOutputStems(Named({"a", "b", "c"})), (std::vector<EntryText>{"a", "b", "c"}));
  EXPECT_EQ(AssignOutputStems(Named({"a", "a", "a"})), (std::vector<EntryText>{"a", "a_2", "a_3"}));
  // A suffix that another entry carries as its own Name is skipped, even a later one.
  EXPECT_EQ(AssignOutputStems(Named({"a", "a", "a_2", "a"})), (std::vector<EntryText>{"a", "a_3", "a_2", "a_4"}));
  EXPECT_EQ(AssignOutputStems(Named({"", ""})), (std::vector<EntryText>{"", "_2"}));
}

// No stem's files may be another stem's files, nor a source, whichever comes first.
TEST(OutputStems, NoFileOfOneStemIsAnotherStemsOrASource) {
  EXPECT_EQ(AssignOutputStems(Named({"Dune", "tmb_Dune"})), (std::vector<EntryText>{"Dune", "tmb_Dune_2"}));
  EXPECT_EQ(AssignOutputStems(Named({"tmb_Dune", "Dune"})), (std::vector<EntryText>{"tmb_Dune", "Dune_2"}));
  EXPECT_EQ(AssignOutputStems(Named({"tmb_a", "a", "a"})), (std::vector<EntryText>{"tmb_a", "a_2", "a_3"}));
  const auto sources = [](const OutputFile& file) { return file.Name() == "Beach.jpg" || file.Name() == "tmb_x.jpg"; };
  EXPECT_EQ(AssignOutputStems(Named({"Beach", "Beach", "x", "y"}), sources),
            (std::vector<EntryText>{"Beach_2", "Beach_3", "x_2", "y"}));
}

TEST(KeywordIndex, FirstAppearanceOrderAndEntriesPerKeyword) {
  std::vector<TEntry> entries = {
      {"1.jpg", "1", "", {"x", "y"}},
      {"2.jpg", "2", "", {"y", "z", "y"}},  // twice on one entry: listed once
      {"3.jpg", "3", "", {"", "x"}},
  };
  KeywordIndex index = BuildKeywordIndex(entries);
  EXPECT_EQ(index.AllKeywords, (std::vector<std::string>{"x", "y", "z", ""}));
  EXPECT_EQ(index.entriesOf[0], (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(index.entriesOf[1], (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(index.entriesOf[2], (std::vector<uint32_t>{1}));
  EXPECT_EQ(index.entriesOf[3], (std::vector<uint32_t>{2}));
}

TEST(KeywordIndex, PageFilesForSlashesNulAndTheNamesTheyMeet) {
  using Files = std::vector<std::string>;
  const std::string nul("a\0", 2);
  struct Case {
    std::vector<std::string> keywords;
    Files files;
  } cases[] = {
      {{"sea", "ac/dc", "places/berlin/", "b/w"}, {"key_sea.html", "key_ac%2Fdc.html", "key_places%2Fberlin%2F.html", "key_b%2Fw.html"}},
      {{"..", "../escape", "/"}, {"key_...html", "key_..%2Fescape.html", "key_%2F.html"}},
      // Only a literal "%00" can meet the name of a NUL: the later keyword gets the suffix.
      {{nul, "a%00", "a%00_2"}, {"key_a%00.html", "key_a%00_2.html", "key_a%00_2_2.html"}},
      {{"a%00", nul}, {"key_a%00.html", "key_a%00_2.html"}},
      {{"", "x", "b%2fw", "b/w"}, {"", "key_x.html", "key_b%2fw.html", "key_b%2Fw.html"}},  // no page for ""
  };
  for (const auto& c : cases) EXPECT_EQ(KeywordPageFiles(c.keywords), c.files) << testing::PrintToString(c.keywords);

  // The index lists only the pages that are not simply "key_" + keyword + ".html".
  std::vector<TEntry> entries = {{"1.jpg", "1", "", {"sea", "ac/dc", "", nul}}, {"2.jpg", "2", "", {"a%00"}}};
  KeywordIndex index = BuildKeywordIndex(entries);
  EXPECT_EQ(index.pageFiles, (Files{"key_sea.html", "key_ac%2Fdc.html", "", "key_a%00.html", "key_a%00_2.html"}));
  EXPECT_EQ(index.renamedPages, (std::unordered_map<std::string, std::string>{
                                    {"ac/dc", "key_ac%2Fdc.html"}, {nul, "key_a%00.html"}, {"a%00", "key_a%00_2.html"}}));
}
