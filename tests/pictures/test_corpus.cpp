// Every file of the shared picture corpus, loaded as the program loads it, judged by
// the corpus README: valid files load at their stored size (turned for Orientation
// 5..8) and within a modest memory limit, damaged ones fail with PictureError, and
// nothing crashes or hangs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/PictureFormats.h"

namespace fs = std::filesystem;
using testsupport::LoadPicture;
using keldora::Picture;
using keldora::PictureError;

namespace {

struct CorpusFile {
  std::string path;     // under the corpus folder
  std::string group;    // first word of the Format column: PNG, TIFF, ...
  std::string variant;  // Variant column
  std::string size;     // "WxH" or empty
  std::string expect;   // "load", "FAIL" or "may fail"
  std::string notes;
};

std::string Trim(std::string s) {
  const char* ws = " \t\r";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, '|')) cells.push_back(Trim(cell));
  return cells;  // cells[0] is the empty text before the first bar
}

// The tables of the README's "## <folder>" sections; index sections name no folder. The
// group is the Format column's first word, or the whole column (the modern corpus names
// its formats "JPEG XL", "HEIF/HEIC", "RAW-CRW", ...).
std::vector<CorpusFile> ReadCorpusTables(const std::string& corpus, bool wholeFormat = false) {
  std::ifstream in(corpus + "/README.md");
  std::vector<CorpusFile> files;
  std::string line, section;
  bool inFolder = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      section = Trim(line.substr(3));
      inFolder = fs::is_directory(corpus + "/" + section);
      continue;
    }
    if (!inFolder || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> c = Cells(line);
    if (c.size() < 8) continue;
    CorpusFile f;
    std::string name = c[1];
    if (name.size() >= 2 && name.front() == '`' && name.back() == '`') name = name.substr(1, name.size() - 2);
    f.path = section + "/" + name;
    f.group = wholeFormat ? c[2] : c[2].substr(0, c[2].find_first_of(" ("));
    if (f.group == "PDD") f.group = "PSD";  // counted as PSD in the summary
    f.variant = c[3];
    f.size = c[4];
    f.expect = c[5];
    f.notes = c[7];
    files.push_back(f);
  }
  return files;
}

// The Summary table: format -> {files, of which FAIL, of which may fail}.
std::map<std::string, std::vector<int>> ReadSummary(const std::string& corpus) {
  std::ifstream in(corpus + "/README.md");
  std::map<std::string, std::vector<int>> rows;
  std::string line;
  bool inSummary = false;
  static const std::regex row(R"(^\| ([A-Za-z][A-Za-z0-9 /-]*) \| (\d+) \| (\d+) \| (\d+) \|$)");
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inSummary = Trim(line.substr(3)) == "Summary";
    std::smatch m;
    if (inSummary && std::regex_match(line, m, row))
      rows[m[1]] = {std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
  }
  return rows;
}

struct Outcome {
  enum Kind { Loaded, Rejected, OtherError, Crashed, Hung } kind = Crashed;
  int width = 0, height = 0;
  std::string message;
};

// Loads in a child process, so one crashing or hanging reader is reported against
// its file instead of ending the whole run. The child gets a few GiB of address
// space: a reader that believes a crafted header and allocates must fail cleanly.
Outcome LoadInChild(const std::string& path, const keldora::ConversionContext& limits) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {Outcome::OtherError, 0, 0, "pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    alarm(60);
    // AddressSanitizer reserves terabytes of address space; there its allocation cap
    // (ASAN_OPTIONS max_allocation_size_mb) stands in for this one.
    if (!testsupport::kAddressSanitizer) {
      struct rlimit as {uint64_t{4} << 30, uint64_t{4} << 30};
      setrlimit(RLIMIT_AS, &as);
    }
    std::string report;
    try {
      Picture picture;
      testsupport::LoadPicture(path, picture, limits);
      report = "L " + std::to_string(picture.width) + " " + std::to_string(picture.height);
    } catch (const PictureError& e) {
      report = std::string("R ") + e.what();
    } catch (const std::exception& e) {
      report = std::string("X ") + e.what();
    } catch (...) {
      report = "X unknown exception";
    }
    ssize_t ignored = write(pipeFds[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(pipeFds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  if (WIFSIGNALED(status)) {
    o.kind = WTERMSIG(status) == SIGALRM ? Outcome::Hung : Outcome::Crashed;
    o.message = "signal " + std::to_string(WTERMSIG(status));
    return o;
  }
  if (report.empty()) return {Outcome::Crashed, 0, 0, "no report from the child"};
  o.message = report.substr(2);
  if (report[0] == 'L') {
    o.kind = Outcome::Loaded;
    std::istringstream(o.message) >> o.width >> o.height;
  } else {
    o.kind = report[0] == 'R' ? Outcome::Rejected : Outcome::OtherError;
  }
  return o;
}

// The size the loaded picture must have: the stored one, turned when a TIFF or a
// JPEG carries an Orientation of 5 to 8, or a WebP's Exif or a JPEG XL codestream does.
bool ExpectedSize(const CorpusFile& f, int& w, int& h) {
  std::smatch m;
  static const std::regex size(R"(^(\d+)x(\d+)$)");
  if (!std::regex_match(f.size, m, size)) return false;
  w = std::stoi(m[1]);
  h = std::stoi(m[2]);
  static const std::regex orientation(R"(Orientation=([1-8]))");
  static const std::regex modernOrientation(R"(Orientation ([1-8]))");
  if ((f.group == "TIFF" || f.group == "JPEG") && std::regex_search(f.variant, m, orientation) &&
      std::stoi(m[1]) >= 5)
    std::swap(w, h);
  if ((f.group == "WebP" || f.group == "JPEG XL") && std::regex_search(f.variant, m, modernOrientation) &&
      std::stoi(m[1]) >= 5)
    std::swap(w, h);
  return true;
}

const char* KindName(Outcome::Kind k) {
  switch (k) {
    case Outcome::Loaded: return "loaded";
    case Outcome::Rejected: return "failed with PictureError";
    case Outcome::OtherError: return "threw something other than PictureError";
    case Outcome::Crashed: return "crashed";
    case Outcome::Hung: return "hung";
  }
  return "?";
}

// Every listed file of `group` behaves as its row says; `validLimit` is the memory
// limit for the files that should load (damaged ones get the program's own limit, so
// that their readers meet the claimed sizes unshielded).
void CheckCorpusGroup(const std::string& corpus, bool wholeFormat, const std::string& group, uint64_t validLimit) {
  int checked = 0;
  for (const CorpusFile& f : ReadCorpusTables(corpus, wholeFormat)) {
    if (f.group != group) continue;
    ++checked;
    const std::string full = corpus + "/" + f.path;
    if (!fs::exists(full)) {
      ADD_FAILURE() << f.path << ": listed but missing";
      continue;
    }
    const auto limits = f.expect == "FAIL" ? keldora::ConversionContext::Default() : keldora::ConversionContext{validLimit};
    const Outcome o = LoadInChild(full, limits);
    const std::string seen = std::string(KindName(o.kind)) + " (" +
                             (o.kind == Outcome::Loaded ? std::to_string(o.width) + "x" + std::to_string(o.height)
                                                        : o.message) +
                             ")";
    if (o.kind != Outcome::Loaded && o.kind != Outcome::Rejected) {
      ADD_FAILURE() << f.path << ": " << seen << " [expected: " << f.expect << "]";
      continue;
    }
    int w = 0, h = 0;
    const bool sized = ExpectedSize(f, w, h);
    const bool sizeRight = o.kind == Outcome::Loaded && (!sized || (o.width == w && o.height == h));
    // A file the README marks as memory-heavy may be refused, from its header, at this limit.
    if (f.expect == "load" && o.kind == Outcome::Rejected && f.notes.find("MEMORY") != std::string::npos) {
      EXPECT_NE(o.message.find("memory limit"), std::string::npos) << f.path << ": " << seen;
      continue;
    }
    if (f.expect == "load") {
      EXPECT_TRUE(o.kind == Outcome::Loaded && sizeRight)
          << f.path << ": " << seen << ", expected to load at " << w << "x" << h << " (" << f.variant << ")";
    } else if (f.expect == "FAIL") {
      const bool partialAllowed = f.notes.find("partial image acceptable") != std::string::npos;
      EXPECT_TRUE(o.kind == Outcome::Rejected || (partialAllowed && sizeRight))
          << f.path << ": " << seen << ", expected to fail (" << f.notes << ")";
    } else if (f.expect == "may fail") {
      EXPECT_TRUE(o.kind == Outcome::Rejected || sizeRight)
          << f.path << ": " << seen << ", loaded at a size other than " << w << "x" << h;
    } else {
      ADD_FAILURE() << f.path << ": unknown Expect value '" << f.expect << "'";
    }
  }
  EXPECT_GT(checked, 0) << "the corpus README lists no " << group << " files";
}

class CorpusFormat : public ::testing::TestWithParam<std::string> {};

// No valid file here needs more than a few dozen MB.
TEST_P(CorpusFormat, EveryFileBehavesAsListed) {
  const std::string corpus = testsupport::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no picture corpus beside this checkout";
  CheckCorpusGroup(corpus, false, GetParam(), uint64_t{1} << 30);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFormat,
                         ::testing::Values("BMP", "GIF", "JPEG", "PBM", "PCX", "PGM", "PNG", "PPM", "PSD", "TGA", "TIFF",
                                           "XPM", "XWD"),
                         [](const auto& info) { return info.param; });

class ModernCorpusFormat : public ::testing::TestWithParam<std::string> {};

TEST_P(ModernCorpusFormat, EveryFileBehavesAsListed) {
  const std::string corpus = testsupport::ModernCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no modern picture corpus beside this checkout";
  CheckCorpusGroup(corpus, true, GetParam(), uint64_t{1} << 30);
}

INSTANTIATE_TEST_SUITE_P(ModernCorpus, ModernCorpusFormat, ::testing::Values("WebP", "JPEG XL"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// The table parser must see every file the README counts, or files go untested.
void CheckTablesMatchSummary(const std::string& corpus, bool wholeFormat) {
  std::map<std::string, std::vector<int>> counted;
  for (const CorpusFile& f : ReadCorpusTables(corpus, wholeFormat)) {
    auto& c = counted[f.group];
    c.resize(3);
    ++c[0];
    if (f.expect == "FAIL") ++c[1];
    if (f.expect == "may fail") ++c[2];
  }
  const auto summary = ReadSummary(corpus);
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(counted, summary);
}

TEST(CorpusReadme, TablesMatchTheSummary) {
  const std::string corpus = testsupport::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no picture corpus beside this checkout";
  CheckTablesMatchSummary(corpus, false);
}

TEST(ModernCorpusReadme, TablesMatchTheSummary) {
  const std::string corpus = testsupport::ModernCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no modern picture corpus beside this checkout";
  CheckTablesMatchSummary(corpus, true);
}

// --- Pixel values that are easy to know -----------------------------------------

Picture Load(const std::string& path) {
  Picture p;
  testsupport::LoadPicture(path, p);
  return p;
}

// ImageMagick's own decoding of a file as 16-bit RGBA, the reference for files
// whose samples it passes through unchanged. The colour space is declared sRGB so
// that a gAMA of 1.0 does not make it convert "linear" samples.
std::vector<uint16_t> MagickRgba16(const std::string& path, const std::string& options = "") {
  testsupport::TempDir tmp;
  const std::string out = tmp / "out.rgba";
  const std::string cmd = testsupport::ConvertTool() + " '" + path + "[0]' " + options + " -set colorspace sRGB -alpha on -depth 16 -endian MSB rgba:'" +
                          out + "' 2>/dev/null";
  if (testsupport::Shell(cmd) != 0) return {};
  const std::string bytes = testsupport::ReadFile(out);
  std::vector<uint16_t> v(bytes.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) << 8 | static_cast<uint8_t>(bytes[2 * i + 1]));
  return v;
}

class CorpusPixels : public ::testing::Test {
protected:
  void SetUp() override {
    corpus_ = testsupport::CorpusDir();
    if (corpus_.empty()) GTEST_SKIP() << "no picture corpus beside this checkout";
  }
  std::string corpus_;
};

// Grey, colour, alpha, 16-bit, sub-byte, palette, tRNS and interlaced PNGs: every
// sample as ImageMagick (Q16, which keeps 16-bit samples) reads it.
TEST_F(CorpusPixels, PngSamplesAsStored) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  for (const char* name : {"basn0g01", "basn0g02", "basn0g04", "basn0g08", "basn0g16", "basn2c08", "basn2c16",
                           "basn3p01", "basn3p02", "basn3p04", "basn3p08", "basn4a08", "basn4a16", "basn6a08",
                           "basn6a16", "basi0g16", "basi2c08", "basi3p08", "basi6a16", "tbbn2c16", "tbbn3p08",
                           "tbrn2c08", "tbwn0g16", "tp1n3p08", "tm3n3p02", "bgai4a16", "s39i3p04", "g25n0g16"}) {
    const std::string path = corpus_ + "/pngsuite/" + name + ".png";
    const Picture p = Load(path);
    EXPECT_EQ(p.pixels, MagickRgba16(path)) << name;
  }
}

TEST_F(CorpusPixels, SixteenBitPngSamplesAreNotNarrowed) {
  for (const char* name : {"basn0g16", "basn2c16"}) {
    const Picture p = Load(corpus_ + "/pngsuite/" + name + ".png");
    bool lowByteDiffers = false;
    for (size_t i = 0; i < p.pixels.size(); i += 4) lowByteDiffers |= (p.pixels[i] >> 8) != (p.pixels[i] & 0xff);
    EXPECT_TRUE(lowByteDiffers) << name << " looks like 8-bit samples widened";
  }
}

TEST_F(CorpusPixels, TransparentPixelsKeepTheirColour) {
  // tbbn3p08: palette with tRNS; its corner is fully transparent.
  const Picture png = Load(corpus_ + "/pngsuite/tbbn3p08.png");
  EXPECT_EQ(png.pixels[3], 0);
  bool opaque = false;
  for (size_t i = 3; i < png.pixels.size(); i += 4) opaque |= png.pixels[i] == 65535;
  EXPECT_TRUE(opaque);
  // transparent.gif: the transparent index becomes alpha 0 with the palette colour kept.
  if (!testsupport::ConvertTool().empty()) {
    const std::string gif = corpus_ + "/pillow/transparent.gif";
    const Picture p = Load(gif);
    const std::vector<uint16_t> ref = MagickRgba16(gif);
    ASSERT_EQ(p.pixels.size(), ref.size());
    size_t transparent = 0;
    for (size_t i = 0; i < ref.size(); i += 4) {
      if (p.pixels[i + 3] != 0) continue;
      ++transparent;
      EXPECT_EQ(ref[i + 3], 0);
    }
    EXPECT_GT(transparent, 0u);
  }
}

TEST_F(CorpusPixels, SixteenBitTiffSamplesAsStored) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  for (const char* name : {"image-tiff/libtiffpic/depth/flower-rgb-contig-16.tif", "pillow/16bit.MM.deflate.tif",
                           "image-tiff/libtiffpic/depth/flower-rgb-planar-08.tif", "pillow/hopper_lzw.tif",
                           "pillow/tiff_adobe_deflate.tif", "image-tiff/libtiffpic/jello.tif"}) {
    const std::string path = corpus_ + "/" + name;
    EXPECT_EQ(Load(path).pixels, MagickRgba16(path)) << name;
  }
}

// Each qtimageformats set stores one upright picture under all eight Orientation
// values; loaded, all eight must be the same picture as the plain one.
TEST_F(CorpusPixels, AllEightTiffOrientationsGiveTheUprightPicture) {
  for (const char* set : {"rgb", "indexed", "mono"}) {
    const std::string prefix = corpus_ + "/qtimageformats/" + set + "_orientation_";
    const Picture upright = Load(prefix + "1.tiff");
    for (int o = 2; o <= 8; ++o) {
      const Picture p = Load(prefix + std::to_string(o) + ".tiff");
      EXPECT_EQ(p.width, upright.width) << set << " " << o;
      EXPECT_EQ(p.height, upright.height) << set << " " << o;
      EXPECT_TRUE(p.pixels == upright.pixels) << set << " orientation " << o << " differs from orientation 1";
    }
  }
}

// Pillow's G4 set renders the text slightly differently per file, so each is
// compared with ImageMagick's own upright rendering instead.
TEST_F(CorpusPixels, FaxOrientationsMatchAnIndependentTurn) {
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  for (int o = 1; o <= 8; ++o) {
    const std::string path = corpus_ + "/pillow/g4_orientation_" + std::to_string(o) + ".tif";
    const Picture p = Load(path);
    EXPECT_EQ(p.width, 590) << o;
    EXPECT_TRUE(p.pixels == MagickRgba16(path, "-auto-orient")) << "g4_orientation_" << o;
  }
}

}  // namespace
