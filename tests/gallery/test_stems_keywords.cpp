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
  EXPECT_EQ(AssignOutputStems(Named({"a", "b", "c"})), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(AssignOutputStems(Named({"a", "a", "a"})), (std::vector<std::string>{"a", "a_2", "a_3"}));
  // A suffix that another entry carries as its own Name is skipped, even a later one.
  EXPECT_EQ(AssignOutputStems(Named({"a", "a", "a_2", "a"})), (std::vector<std::string>{"a", "a_3", "a_2", "a_4"}));
  EXPECT_EQ(AssignOutputStems(Named({"", ""})), (std::vector<std::string>{"", "_2"}));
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
