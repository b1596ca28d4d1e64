// A RAW file that faults LibRaw fails alone: the build goes on and writes the gallery with
// every other picture. The Kodak DC50 file overflowed a heap buffer of LibRaw 0.20's
// preview reader and ended the whole build; a stand-in decoder that crashes shows what any
// other such fault now gives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DngWriter.h"
#include "RecordingFrontEnd.h"
#include "TestSupport.h"
#include "gallery/GalleryBuild.h"
#include "pictures/ConvertPicture.h"
#include "pictures/JpegEncoder.h"
#include "pictures/RawDecoderProgram.h"
#include "pictures/RawHelper.h"

namespace {

using testsupport::TempDir;

// Keeps the reason of each picture reported as a failure, keyed by its path; problems that are not
// failures are dropped, and a second failure for one path replaces the first.
struct ProblemRecorder : testsupport::RecordingFrontEnd {
  std::map<std::string, std::string> failed;  // path: reason
  void PictureProblem(size_t, std::string_view path, const std::string& reason, bool isFailure) override {
    if (isFailure) failed[std::string(path)] = reason;
  }
};

void WriteJpeg(const std::string& path, int seed) {
  keldora::Picture p;
  keldora::AllocatePicture(p, 48, 32, keldora::ConversionContext::Default());
  // The seed shifts every value, so the first and last JPEGs hold different pixels.
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = keldora::Widen8(static_cast<uint32_t>(i * 7 + seed) & 0xff);
  for (size_t k = 3; k < p.pixels.size(); k += 4) p.pixels[k] = 0xffff;
  keldora::SaveJpeg(p, 90, path);
}

struct StandInDecoder {
  StandInDecoder() { keldora::SetRawDecoderProgramForTesting(KELDORA_RAW_STANDIN); }
  ~StandInDecoder() { keldora::SetRawDecoderProgramForTesting(nullptr); }
};

TEST(RawBuild, APictureThatFaultsTheDecoderFailsAloneAndTheGalleryIsWritten) {
  const std::string kodak = std::string(KELDORA_SOURCE_DIR) + "/tests/regressions/raw/kodak-dc50-38-kb-heap-overflow.kdc";
  struct Case {
    const char* what;
    bool standIn;
    std::string faulty;  // written to the picture "faulty.kdc"
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"the Kodak file, real decoder", false, testsupport::ReadFile(kodak),
       "RAW: unpack: Input/output error (-100009), its data cut short or missing"},
      {"a decoder that crashes", true, "crash SIGSEGV", "RAW: the decoder crashed (SIGSEGV)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<StandInDecoder> standIn;
    if (c.standIn) standIn.emplace();
    TempDir dir;
    testsupport::DngPicture sensor;
    sensor.width = 64;
    sensor.height = 48;
    sensor.cfa = testsupport::DngTestPattern(sensor.width, sensor.height);
    // The faulty file sits between good pictures, so the status log shows the build carrying on
    // both before and after it.
    WriteJpeg(dir / "first.jpg", 1);
    testsupport::WriteFile(dir / "faulty.kdc", c.faulty);
    testsupport::WriteFile(dir / "developed.dng", testsupport::MakeDng(sensor));
    WriteJpeg(dir / "last.jpg", 2);
    std::string text;
    for (const char* name : {"first.jpg", "faulty.kdc", "developed.dng", "last.jpg"})
      text += "\"" + dir / name + "\",\"\",\"all\"\n";
    testsupport::WriteFile(dir / "export.txt", text);

    ProblemRecorder ui;
    ui.exportFile = dir / "export.txt";
    ui.outDir = dir / "out";
    keldora::EntryList entries;
    keldora::BuildOptions options;
    // Two jobs let the faulty conversion run alongside another one.
    options.jobs = 2;
    keldora::GalleryBuild(ui, entries, options);

    EXPECT_TRUE(ui.messages.empty());
    const std::vector<std::string> status = {"Converting first",  "Converting faulty", keldora::kConvertFailedLine,
                                             "Converting developed", "Converting last", "Creating index.html",
                                             "Creating key_all.html"};
    EXPECT_EQ(ui.status, status);
    // Exactly one failure, for faulty.kdc, with the case's reason.
    EXPECT_EQ(ui.failed, (std::map<std::string, std::string>{{dir / "faulty.kdc", c.reason}}));
    // Sorted listing: the faulty picture has no file of its own, while the DNG comes out as
    // developed.jpg with its thumbnail.
    const std::vector<std::string> written = {"developed.jpg",     "first.jpg",     "index.html",       "key_all.html",
                                              "last.jpg",          "tmb_developed.jpg", "tmb_first.jpg", "tmb_last.jpg"};
    EXPECT_EQ(testsupport::ListDir(dir / "out"), written);
  }
}

}  // namespace
