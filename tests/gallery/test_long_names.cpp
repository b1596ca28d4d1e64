// What keeps a name of megabytes from being copied: paths for system calls cut to what the
// kernel reads, picture files as keys that are never built, stems that view the Name, and
// the hash of long texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "TestSupport.h"
#include "base/SystemPath.h"
#include "base/TextHash.h"
#include "gallery/OutputStems.h"

using namespace keldora;

namespace {

int StatErrno(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? 0 : errno;
}

}  // namespace

// Up to PATH_MAX - 1 bytes a path is taken whole; from PATH_MAX bytes on the kernel refuses
// it, and the cut copy is refused the same way. A NUL ends it, as it ends c_str().
TEST(SystemPath, FailsAsTheWholePathWould) {
  testsupport::TempDir dir;
  // An existing folder named in exactly PATH_MAX - 1 bytes: "/./././..." before it, and
  // a slash more after it where the count is odd.
  std::string folder = dir.path() + "/";
  if ((PATH_MAX - 1 - folder.size()) % 2) folder += "/";
  std::string longest;
  while (longest.size() + folder.size() < PATH_MAX - 1) longest += "/.";
  longest += folder;
  ASSERT_EQ(longest.size(), size_t{PATH_MAX - 1});
  ASSERT_EQ(StatErrno(longest.c_str()), 0);
  EXPECT_EQ(StatErrno(SystemPath(longest).c_str()), 0);

  const std::string tooLong = longest + "/";
  ASSERT_EQ(StatErrno(tooLong.c_str()), ENAMETOOLONG);
  EXPECT_EQ(StatErrno(SystemPath(tooLong).c_str()), ENAMETOOLONG);
  const std::string huge(size_t{50} << 20, 'n');
  EXPECT_EQ(StatErrno(SystemPath({dir.path(), "/", huge}).c_str()), ENAMETOOLONG);

  EXPECT_STREQ(SystemPath({dir.path(), "/", "a"}).c_str(), (dir / "a").c_str());
  EXPECT_STREQ(SystemPath(std::string_view("/tmp\0/x", 7)).c_str(), "/tmp");
}

// Every byte of a long text counts, wherever it is: in the lanes' blocks or after them.
TEST(TextHash, EveryByteAndTheLengthCount) {
  std::string text(100003, 'n');
  const size_t hash = HashText(text);
  EXPECT_EQ(HashText(std::string(text)), hash);
  for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{31}, size_t{50000}, text.size() - 4, text.size() - 1}) {
    std::string other = text;
    other[at] = 'm';
    EXPECT_NE(HashText(other), hash) << at;
  }
  EXPECT_NE(HashText(text + "n"), hash);
  EXPECT_NE(HashText(std::string_view(text).substr(1)), hash);
  EXPECT_EQ(HashText("short"), std::hash<std::string_view>{}("short"));
}

// Two keys are equal exactly when the files' names are; equal keys hash alike.
TEST(OutputFile, EqualExactlyWhenTheNamesAre) {
  const std::vector<std::pair<OutputFile, std::string>> files = {
      {OutputFile::Thumbnail("a"), "tmb_a.jpg"},         {OutputFile::FullSize("a"), "a.jpg"},
      {OutputFile::FullSize("tmb_a"), "tmb_a.jpg"},      {OutputFile::Thumbnail("tmb_a"), "tmb_tmb_a.jpg"},
      {OutputFile::FullSize("tmb_tmb_a"), "tmb_tmb_a.jpg"}, {OutputFile::FullSize(""), ".jpg"},
      {OutputFile::Thumbnail(""), "tmb_.jpg"},           {OutputFile::FullSize("tmb_"), "tmb_.jpg"},
      {OutputFile::FullSize("tmb"), "tmb.jpg"},          {*OutputFile::Named("tmb_a.jpg"), "tmb_a.jpg"},
      {*OutputFile::Named("a.jpg"), "a.jpg"},
  };
  for (const auto& [a, aName] : files) {
    EXPECT_EQ(a.Name(), aName);
    for (const auto& [b, bName] : files) {
      EXPECT_EQ(a == b, aName == bName) << aName << " against " << bName;
      if (a == b) {
        EXPECT_EQ(OutputFile::Hash{}(a), OutputFile::Hash{}(b)) << aName;
      }
    }
  }
  EXPECT_FALSE(OutputFile::Named("a.png"));
  EXPECT_FALSE(OutputFile::Named("a.JPG"));
  const auto [thumbnail, fullSize] = OutputFile::FilesOf("tmb_x");
  EXPECT_EQ(thumbnail.Name(), "tmb_tmb_x.jpg");
  EXPECT_EQ(fullSize, OutputFile::Thumbnail("x"));
}

// A stem that is its entry's Name is that Name's text, not a copy; a suffixed one is its own.
TEST(OutputStems, AStemThatIsTheNameViewsIt) {
  std::vector<TEntry> entries = {{"a/long.jpg", std::string(1 << 20, 'n'), "", {}}, {"b/long.jpg", "", "", {}}};
  entries[1].Name = entries[0].Name;
  const std::vector<EntryText> stems = AssignOutputStems(entries);
  ASSERT_EQ(stems.size(), 2u);
  EXPECT_EQ(stems[0].data(), entries[0].Name.data());
  EXPECT_EQ(stems[1], std::string(1 << 20, 'n') + "_2");
}
