// Every failed or damaged picture is told on standard error in exactly one line, its
// reason after its path, whatever library read it: no library prints there itself, and no
// reason carries a library's line break.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DngWriter.h"
#include "TestSupport.h"

using testsupport::TempDir;

namespace {

struct Made {
  std::string name;  // of the whole file, in the folder
  std::string tool;  // the encoder that makes it, or empty for one written here
};

TEST(FailureReasons, OneStderrLinePerFailedPictureOfEveryLibraryFormat) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  ASSERT_EQ(0, testsupport::Shell(testsupport::ConvertTool() + " -size 96x64 plasma:fractal -seed 3 '" + (dir / "src.png") +
                                  "' 2>/dev/null"));
  const std::vector<Made> wholes = {
      {"p.heic", "heif-enc -q 50 SRC -o OUT"},   {"p.avif", "avifenc -s 10 SRC OUT"},
      {"p.webp", "cwebp -quiet SRC -o OUT"},      {"p.jxl", "cjxl SRC OUT -d 1"},
      {"p.jpg", "cjpeg -outfile OUT SRC"},    {"p.dng", ""},
  };
  ASSERT_EQ(0, testsupport::Shell(testsupport::ConvertTool() + " '" + (dir / "src.png") + "' '" + (dir / "src.ppm") + "'"));
  testsupport::DngPicture raw;
  raw.width = 96;
  raw.height = 64;
  raw.cfa = testsupport::DngTestPattern(96, 64);
  testsupport::WriteFile(dir / "p.dng", testsupport::MakeDng(raw));

  std::vector<std::string> pictures;
  for (const Made& m : wholes) {
    if (!m.tool.empty()) {
      const std::string tool = m.tool.substr(0, m.tool.find(' '));
      if (!testsupport::Installed("/usr/bin/" + tool)) {
        std::cout << "skipping " << m.name << ": " << tool << " is not installed\n";
        continue;
      }
      std::string line = m.tool;
      line.replace(line.find("SRC"), 3, "'" + (dir / (tool == "cjpeg" ? "src.ppm" : "src.png")) + "'");
      line.replace(line.find("OUT"), 3, "'" + (dir / m.name) + "'");
      ASSERT_EQ(0, testsupport::Shell(line + " >/dev/null 2>&1")) << line;
    }
    const std::string whole = testsupport::ReadFile(dir / m.name);
    // Cut at a quarter, half and seven eighths, and one with its middle overwritten.
    for (size_t eighths : {2u, 4u, 7u}) {
      const std::string cut = "cut" + std::to_string(eighths) + "-" + m.name;
      testsupport::WriteFile(dir / cut, whole.substr(0, whole.size() * eighths / 8));
      pictures.push_back(dir / cut);
    }
    std::string damaged = whole;
    for (size_t i = damaged.size() / 3; i < damaged.size() * 2 / 3; ++i) damaged[i] = static_cast<char>(0xA5 ^ i);
    testsupport::WriteFile(dir / ("damaged-" + m.name), damaged);
    pictures.push_back(dir / ("damaged-" + m.name));
  }

  std::string exportText;
  for (const std::string& p : pictures) exportText += "\"" + p + "\",\"c\"\n";
  testsupport::WriteFile(dir / "export.txt", exportText);
  ASSERT_EQ(0, testsupport::Shell(std::string(KELDORA_CLI) + " '" + (dir / "export.txt") + "' '" + (dir / "out") +
                                  "' --jobs 2 >'" + (dir / "stdout.txt") + "' 2>'" + (dir / "stderr.txt") + "'"));
  std::istringstream out(testsupport::ReadFile(dir / "stdout.txt"));
  size_t failed = 0;
  for (std::string line; std::getline(out, line);) failed += line == "...failed to open the file";

  std::istringstream err(testsupport::ReadFile(dir / "stderr.txt"));
  std::set<std::string> told;
  size_t lines = 0;
  for (std::string line; std::getline(err, line); ++lines) {
    const std::string prefix = "keldora-gallery: ";
    ASSERT_TRUE(line.starts_with(prefix + dir.path())) << "a line that no failed picture begins: " << line;
    const std::string rest = line.substr(prefix.size());
    const size_t colon = rest.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    EXPECT_TRUE(told.insert(rest.substr(0, colon)).second) << "told twice: " << line;
    EXPECT_GT(rest.size(), colon + 2) << "no reason: " << line;
  }
  // A picture written despite damage (a cut JPEG) is told too, in its one line.
  EXPECT_GE(lines, failed);
  // Every cut file of a library format fails (a cut JPEG decodes, its rest grey).
  for (const std::string& p : pictures) {
    if (p.find("/cut") != std::string::npos && !p.ends_with(".jpg")) {
      EXPECT_TRUE(told.count(p)) << p << " did not fail";
    }
  }
}

}  // namespace
