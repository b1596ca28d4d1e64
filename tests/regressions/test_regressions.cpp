// Every input a fuzz target once crashed, hung or blew up on, kept under
// tests/regressions/<target>/ and run through that target again. The targets abort on a
// wrong result, and the sanitizer build catches what memory errors remain.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "FuzzEntryPoints.h"
#include "TestSupport.h"

namespace {

using Entry = int (*)(const uint8_t*, size_t);

const std::map<std::string, Entry>& Targets() {
  static const std::map<std::string, Entry> targets = {
      {"bmp", KeldoraFuzz_bmp},   {"png", KeldoraFuzz_png},         {"tiff", KeldoraFuzz_tiff},
      {"pnm", KeldoraFuzz_pnm},   {"jpeg", KeldoraFuzz_jpeg},       {"gif", KeldoraFuzz_gif},
      {"pcx", KeldoraFuzz_pcx},   {"psd", KeldoraFuzz_psd},         {"tga", KeldoraFuzz_tga},
      {"xpm", KeldoraFuzz_xpm},   {"xwd", KeldoraFuzz_xwd},         {"content", KeldoraFuzz_content},
      {"export", KeldoraFuzz_export}, {"pages", KeldoraFuzz_pages},   {"convert", KeldoraFuzz_convert},
      {"heif", KeldoraFuzz_heif}, {"webp", KeldoraFuzz_webp}, {"jxl", KeldoraFuzz_jxl}, {"raw", KeldoraFuzz_raw},
      {"video", KeldoraFuzz_video}};
  return targets;
}

TEST(FuzzRegressions, EveryKeptInputRunsCleanAndQuickly) {
  const std::filesystem::path root = std::filesystem::path(KELDORA_SOURCE_DIR) / "tests" / "regressions";
  int inputs = 0;
  for (const auto& dir : std::filesystem::directory_iterator(root)) {
    if (!dir.is_directory()) continue;
    const std::string target = dir.path().filename().string();
    const auto entry = Targets().find(target);
    ASSERT_NE(entry, Targets().end()) << "no fuzz target named " << target;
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

}  // namespace
