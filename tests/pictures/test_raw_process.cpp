// Camera RAW decoded in a process of its own: however that process ends, the picture fails
// with one reason saying how, nothing is written and no process is left behind. A stand-in
// for keldora-raw-decoder (tests/rawdecoder/StandIn.cpp) crashes, hangs or runs out of
// memory on request and is the real decoder otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/wait.h>

#include "DngWriter.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/ConvertPicture.h"
#include "pictures/MemoryBudget.h"
#include "pictures/PictureFile.h"
#include "pictures/RawDecoder.h"
#include "pictures/RawHelper.h"
#include "pictures/readers/Readers.h"

namespace keldora {
namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ListDir;
using testsupport::TempDir;
using testsupport::WriteFile;

struct StandIn {
  explicit StandIn(double baseSeconds = 0) {
    SetRawDecoderProgramForTesting(KELDORA_RAW_STANDIN);
    SetRawDecoderBaseSecondsForTesting(baseSeconds);
  }
  ~StandIn() {
    SetRawDecoderProgramForTesting(nullptr);
    SetRawDecoderBaseSecondsForTesting(0);
  }
};

std::string Sensor(int w, int h) {
  testsupport::DngPicture p;
  p.width = w;
  p.height = h;
  p.cfa = testsupport::DngTestPattern(w, h);
  return testsupport::MakeDng(p);
}

ConvertResult Convert(const std::string& source, const std::string& outDir, const PictureLimits& limits) {
  std::filesystem::create_directories(outDir);
  return ConvertPicture(TEntry{source, "x", "", {}}, outDir, "x", limits);
}

// No child of this process is left, running or unreaped.
bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(RawProcess, EachWayTheDecoderEndsIsOneReason) {
  struct Case {
    const char* content;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"crash SIGSEGV", "RAW: the decoder crashed (SIGSEGV)"},
      {"crash SIGABRT", "RAW: the decoder crashed (SIGABRT)"},
      {"crash SIGBUS", "RAW: the decoder crashed (SIGBUS)"},
      {"hang", "RAW: the decoder timed out (after 0.5 s)"},
      {"exit 3", "RAW: the decoder failed (exit status 3)"},
      {"silent", "RAW: the decoder ended without an answer"},
      // A preview counts only from a process that then ends normally.
      {"answer then crash", "RAW: the decoder crashed (SIGABRT)"},
  };
  // AddressSanitizer needs terabytes of address space: under it the process has no limit.
  if (!testsupport::kAddressSanitizer)
    cases.push_back({"memory", "RAW: the decoder ran out of memory (limit 67108864 bytes)"});
  const StandIn standIn(0.5);
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(dir / "x.nef", c.content);
    const auto start = Clock::now();
    const ConvertResult result = Convert(dir / "x.nef", dir / "out", PictureLimits{uint64_t{64} << 20});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_FALSE(testsupport::FileExists(dir / "out/x.jpg"));
    EXPECT_TRUE(NoChildLeft());
  }
}

// What LibRaw says of a damaged file is the same from the process as in place.
TEST(RawProcess, LibRawsReasonsAreTheOnesItGivesInPlace) {
  const std::string dng = Sensor(128, 96);
  TempDir dir;
  for (const size_t cut : {size_t{8}, size_t{100}, dng.size() - 128 * 96, dng.size() - 2}) {
    SCOPED_TRACE(cut);
    const std::string bytes = dng.substr(0, cut);
    WriteFile(dir / "cut.dng", bytes);
    std::string inPlace;
    try {
      Picture p;
      DecodeRaw(testsupport::Span(bytes), p, PictureLimits::Default());
    } catch (const PictureError& e) {
      inPlace = e.what();
    }
    ASSERT_FALSE(inPlace.empty());
    EXPECT_EQ(Convert(dir / "cut.dng", dir / "out", PictureLimits::Default()).reason, "RAW: " + inPlace);
  }
}

// The process's address space is the picture's limit plus an allowance for the program
// and each of LibRaw's threads: a development that needs all of its limit goes through
// on one thread and on eight.
TEST(RawProcess, ADevelopmentWithinItsLimitGoesThroughOnEveryThreadCount) {
  TempDir dir;
  WriteFile(dir / "s.dng", Sensor(128, 96));
  const PictureFile file = PictureFile::Open(dir / "s.dng");
  const uint64_t needs = RawDecoder(file.bytes()).DevelopmentBytes();
  for (const unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    PictureLimits limits{needs};
    limits.threads = threads;
    const ConvertResult result = Convert(dir / "s.dng", dir / "out", limits);
    EXPECT_TRUE(result.written) << result.reason;
    EXPECT_EQ(result.decoder, "RAW " + RawLibraryVersion() + ", developed");
  }
}

// The time limit is the process's own: while the converter waits for the build's memory
// before letting it allocate, its clock stands still.
TEST(RawProcess, WaitingForTheBuildsMemoryIsNotTheDecodersTime) {
  const StandIn standIn(0.5);  // the real decoder, on a DNG, with half a second
  TempDir dir;
  WriteFile(dir / "s.dng", Sensor(128, 96));
  MemoryBudget budget(uint64_t{1} << 30);
  auto other = std::make_unique<MemoryTicket>(&budget);
  other->Charge(uint64_t{1} << 30);
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    other.reset();
  });
  MemoryTicket ticket(&budget);
  PictureLimits limits = PictureLimits::Default();
  limits.ticket = &ticket;
  const auto start = Clock::now();
  const ConvertResult result = Convert(dir / "s.dng", dir / "out", limits);
  release.join();
  EXPECT_TRUE(result.written) << result.reason;
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_GT(ticket.Held(), 0u);
}

}  // namespace
}  // namespace keldora
