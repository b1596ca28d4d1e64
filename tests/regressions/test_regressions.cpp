// Every input a fuzz target once crashed, hung or blew up on, kept under
// tests/regressions/<target>/ and run through that target again: a reader's folder is
// named by its id in the format table, the other targets' by their own names. The targets
// abort on a wrong result, and the sanitizer build catches what memory errors remain.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzEntryPoints.h"
#include "FuzzReader.h"
#include "TestSupport.h"

namespace {

using keldora::PictureFormat;
using keldora::PictureFormats;
using Entry = std::function<int(const uint8_t*, size_t)>;

std::map<std::string, Entry> Targets() {
  std::map<std::string, Entry> targets = {{"content", KeldoraFuzz_content},
                                          {"export", KeldoraFuzz_export},
                                          {"pages", KeldoraFuzz_pages},
                                          {"convert", KeldoraFuzz_convert}};
  for (const PictureFormat& f : PictureFormats()) {
    const PictureFormat& row = *keldora::fuzz::ReaderRow(f.id);
    targets.try_emplace(f.id, [&row](const uint8_t* data, size_t size) {
      return keldora::fuzz::RunReader(row, data, size);
    });
  }
  return targets;
}

TEST(FuzzRegressions, EveryKeptInputRunsCleanAndQuickly) {
  const std::filesystem::path root = std::filesystem::path(KELDORA_SOURCE_DIR) / "tests" / "regressions";
  const std::map<std::string, Entry> targets = Targets();
  int inputs = 0;
  for (const auto& dir : std::filesystem::directory_iterator(root)) {
    if (!dir.is_directory()) continue;
    const std::string target = dir.path().filename().string();
    const auto entry = targets.find(target);
    ASSERT_NE(entry, targets.end()) << "no fuzz target named " << target;
    for (const std::string& name : testsupport::ListDir(dir.path().string())) {
      SCOPED_TRACE(target + "/" + name);
      const std::string bytes = testsupport::ReadFile((dir.path() / name).string());
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(entry->second(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
      // A hang shows as minutes, not as the odd slow second on a busy machine.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0) << "no kept inputs found under " << root;
}

// An id copied into a new row unchanged would leave that reader without a fuzz target.
TEST(FuzzReaders, RowsShareAnIdExactlyWhenTheyShareAReader) {
  for (const PictureFormat& a : PictureFormats())
    for (const PictureFormat& b : PictureFormats()) {
      SCOPED_TRACE(std::string(a.name) + " and " + b.name);
      EXPECT_EQ(std::string_view(a.id) == b.id, a.check == b.check && a.open == b.open);
    }
}

// What the build read from the table's source when it was configured, which names the fuzz
// targets and feeds the fuzz scripts, is the table the program runs: each reader once, in
// table order, with the extensions of all its rows.
TEST(FuzzReaders, ListReadFromTheTableSourceIsTheTable) {
  std::vector<std::string> expected;
  for (const PictureFormat& f : PictureFormats()) {
    std::string* line = nullptr;
    for (std::string& l : expected)
      if (l.starts_with(std::string(f.id) + " ")) line = &l;
    if (!line) line = &expected.emplace_back(f.id);
    for (std::string_view e : f.extensions) *line += " " + std::string(e);
  }
  std::vector<std::string> listed;
  std::istringstream file(testsupport::ReadFile(KELDORA_READER_LIST_FILE));
  for (std::string line; std::getline(file, line);) listed.push_back(line);
  EXPECT_EQ(listed, expected);
}

}  // namespace
