// The HEIF and AVIF files of the modern corpus (../shared/corpus-modern), judged by its
// README: valid files load at their size as shown (irot of 90 or 270 degrees swaps the
// sides), damaged and refused kinds fail as pictures, and small ones hold the pixels
// libheif's own decoder tool gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HeifFixtures.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/PictureFormats.h"

namespace fs = std::filesystem;
using keldora::Picture;
using keldora::PictureError;

namespace {

struct Row {
  std::string path, format, variant, size, expect, ref, note;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.path; }

// The table rows of the README's "## <folder>" sections whose format is HEIF or AVIF.
std::vector<Row> HeifRows() {
  std::vector<Row> rows;
  for (const testsupport::CorpusRow& r : testsupport::CorpusReadmeRows(testsupport::ModernCorpusDir())) {
    const std::vector<std::string>& c = r.cells;
    if (c.size() < 8 || (c[2] != "HEIF/HEIC" && c[2] != "AVIF")) continue;
    rows.push_back({r.path, c[2], c[3], c[4], c[5], c[6], c[7]});
  }
  return rows;
}

int SampleBits(const std::string& variant) {
  if (std::regex_search(variant, std::regex(R"(\b12(-bit|bpc))"))) return 12;
  if (std::regex_search(variant, std::regex(R"(\b10(-bit|bpc))"))) return 10;
  return 8;
}

// Our decode against heif-convert's: the same size and every sample.
void ExpectSamePicture(const Picture& ours, const Picture& ref) {
  ASSERT_EQ(ref.width, ours.width);
  ASSERT_EQ(ref.height, ours.height);
  EXPECT_TRUE(ours.pixels == std::vector<uint16_t>(ref.pixels.begin(), ref.pixels.end()));
}

class HeifCorpus : public ::testing::TestWithParam<Row> {};

TEST_P(HeifCorpus, BehavesAsListed) {
  const Row& r = GetParam();
  const std::string path = testsupport::ModernCorpusDir() + "/" + r.path;
  ASSERT_TRUE(fs::exists(path)) << "listed but missing";
  // A gigabyte: every valid file but the two memory-heavy ones fits.
  const keldora::ConversionContext limits{uint64_t{1} << 30};
  Picture p;
  std::string refusal;
  try {
    testsupport::LoadPicture(path, p, limits);
  } catch (const PictureError& e) {
    refusal = e.what();
  }
  std::smatch m;
  const std::string size = r.size;
  ASSERT_TRUE(std::regex_match(size, m, std::regex(R"((\d+)x(\d+))"))) << r.size;
  int w = std::stoi(m[1]), h = std::stoi(m[2]);
  if (std::regex_search(r.variant, std::regex(R"(irot (90|270))"))) std::swap(w, h);
  const bool loaded = refusal.empty();
  const std::string seen = loaded ? std::to_string(p.width) + "x" + std::to_string(p.height) : "refused: " + refusal;
  if (r.expect == "FAIL") {
    // Listed as libheif 1.15 refuses it; a later libheif may read more of a damaged file
    // or a sequence, and then the release's heif-convert shows what it should come out as.
    size_t written = 0;
    const Picture ref = testsupport::Installed("/usr/bin/heif-convert")
                            ? heiftest::ReferenceDecode(path, SampleBits(r.variant), &written)
                            : Picture{};
    if (written == 0) {
      EXPECT_FALSE(loaded) << seen;
      return;
    }
    ASSERT_TRUE(loaded) << seen << " where heif-convert wrote " << written << " pictures";
    if (ref.width != 0) ExpectSamePicture(p, ref);
    return;
  }
  if (!loaded && r.note.find("MEMORY") != std::string::npos) {
    EXPECT_NE(refusal.find("memory limit"), std::string::npos) << seen;  // refused from its header
    return;
  }
  if (r.expect == "may fail" && !loaded) return;
  ASSERT_TRUE(loaded) << seen << " (" << r.variant << ")";
  EXPECT_EQ(p.width, w) << seen;
  EXPECT_EQ(p.height, h) << seen;
  if (r.variant.find("ICC Display P3") != std::string::npos) {
    EXPECT_FALSE(p.iccProfile.empty());
  }
  // Pixels against heif-convert where it writes a picture and the file is small.
  if (r.ref.rfind("H ", 0) != 0 && r.ref != "H") return;
  if (static_cast<int64_t>(w) * h > 4'200'000 || !testsupport::Installed("/usr/bin/heif-convert")) return;
  const Picture ref = heiftest::ReferenceDecode(path, SampleBits(r.variant));
  if (ref.width == 0) return;  // several top-level images: heif-convert numbers its files, none is the primary's alone
  ExpectSamePicture(p, ref);
}

std::string TestName(const testing::TestParamInfo<Row>& info) {
  std::string name;
  for (char c : fs::path(info.param.path).stem().string()) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Modern, HeifCorpus, ::testing::ValuesIn(HeifRows()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HeifCorpus);

TEST(HeifCorpusReadme, ListsHeifFiles) {
  if (testsupport::ModernCorpusDir().empty())
    GTEST_SKIP() << "no modern picture corpus beside this checkout (../shared/corpus-modern)";
  EXPECT_GE(HeifRows().size(), 30u) << "the README's tables were not read";
}

}  // namespace
