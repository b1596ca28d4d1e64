// Camera RAW decoded in a process of its own: however that process ends, the picture fails
// with one reason saying how, nothing is written and no process is left behind. A stand-in
// for keldora-raw-decoder (tests/rawdecoder/StandIn.cpp) crashes, hangs or runs out of
// memory on request and is the real decoder otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "DngWriter.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/ConvertBuffers.h"
#include "pictures/ConvertPicture.h"
#include "pictures/MemoryBudget.h"
#include "pictures/PictureFile.h"
#include "pictures/RawDecoder.h"
#include "pictures/RawDecoderProgram.h"
#include "pictures/RawHelper.h"
#include "pictures/readers/Readers.h"

namespace keldora {
namespace {

using Clock = std::chrono::steady_clock;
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

ConvertResult Convert(const std::string& source, const std::string& outDir, const ConversionContext& limits) {
  std::filesystem::create_directories(outDir);
  return ConvertPicture(source, outDir, "x", limits);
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
    const ConvertResult result = Convert(dir / "x.nef", dir / "out", ConversionContext{uint64_t{64} << 20});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_FALSE(testsupport::FileExists(dir / "out/x.jpg"));
    EXPECT_TRUE(NoChildLeft());
  }
}

// The pid of this process's child with that command name (as the kernel cuts it), or 0.
pid_t ChildNamed(const std::string& comm) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string line;
    if (!std::getline(std::ifstream(entry.path() / "stat"), line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    int ppid = 0;
    char state = 0;
    if (open == std::string::npos || close == std::string::npos ||
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
      continue;
    if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == comm) return std::stoi(entry.path().filename());
  }
  return 0;
}

// A worker keeps its decoder process from one RAW picture to the next, and a new one
// takes over after any picture its process did not answer whole, or answered and then
// died; none is left once the worker's buffers go.
TEST(RawProcess, AWorkersProcessServesItsPicturesUntilOneGoesWrong) {
  const StandIn standIn;
  TempDir dir;
  WriteFile(dir / "good.dng", Sensor(64, 48));
  WriteFile(dir / "crash.nef", "crash SIGSEGV");
  WriteFile(dir / "damaged.dng", Sensor(64, 48).substr(0, 100));
  WriteFile(dir / "dying.nef", "answer then die");
  const std::string comm = std::string("test_raw_decoder_standin").substr(0, 15);
  {
    ConvertBuffers buffers;
    ConversionContext limits = ConversionContext::Default();
    limits.buffers = &buffers;
    auto convert = [&](const char* name) { return Convert(dir / name, dir / "out", limits); };
    ASSERT_TRUE(convert("good.dng").written);
    const pid_t first = ChildNamed(comm);
    ASSERT_NE(first, 0);
    EXPECT_TRUE(convert("good.dng").written);
    EXPECT_EQ(ChildNamed(comm), first);
    EXPECT_EQ(convert("crash.nef").reason, "RAW: the decoder crashed (SIGSEGV)");
    EXPECT_TRUE(convert("good.dng").written);
    const pid_t second = ChildNamed(comm);
    EXPECT_NE(second, first);
    EXPECT_FALSE(convert("damaged.dng").written);  // LibRaw's refusal: its process goes
    EXPECT_EQ(ChildNamed(comm), 0);
    EXPECT_FALSE(convert("dying.nef").written);  // its "preview" is no JPEG
    EXPECT_TRUE(convert("good.dng").written);
  }
  EXPECT_TRUE(NoChildLeft());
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
      testsupport::Decode(bytes, OpenRawHere);
    } catch (const PictureError& e) {
      inPlace = e.what();
    }
    ASSERT_FALSE(inPlace.empty());
    EXPECT_EQ(Convert(dir / "cut.dng", dir / "out", ConversionContext::Default()).reason, "RAW: " + inPlace);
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
    ConversionContext limits{needs};
    limits.cores = threads;
    const ConvertResult result = Convert(dir / "s.dng", dir / "out", limits);
    EXPECT_TRUE(result.written) << result.reason;
    EXPECT_EQ(result.decoder, "RAW " + RawLibrary() + ", developed");
  }
}

// The time limit is the process's own: while the converter waits for the build's memory
// before letting it allocate, its clock stands still.
TEST(RawProcess, WaitingForTheBuildsMemoryIsNotTheDecodersTime) {
  // The real decoder, on a DNG, with a second: less than the wait, and room enough for a
  // development under the sanitizers on a loaded machine.
  const StandIn standIn(1.0);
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
  ConversionContext limits = ConversionContext::Default();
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
