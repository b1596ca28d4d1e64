// What the converter and its RAW decoder process (keldora-raw-decoder) say to each other.
// Each converting worker starts one process and hands it its RAW pictures one at a time:
// a request carries the file's descriptor; the process asks before each large allocation,
// so that the build's memory budget is charged first, and ends each picture with one
// answer, its result left in shared memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldora::rawhelper {

inline constexpr const char* kProgram = "keldora-raw-decoder";

// The descriptors the process finds open; every other one is closed.
inline constexpr int kChannelFd = 3;  // a SOCK_SEQPACKET socket to the converter
inline constexpr int kResultFd = 4;   // a memfd the process fills with each result, from its start
inline constexpr int kFirstOtherFd = 5;

enum class Kind : uint32_t {
  kDecode = 1,   // from the converter, with the file's descriptor: decode it under `limit` bytes on `threads`
  kStarted,      // the request arrived (a process that ended before this never saw it)
  kCharge,       // about to allocate `bytes` (for a development of `pixels` sensor pixels); waits for kGo
  kGo,           // from the converter: charged, go on
  kPreview,      // the camera's JPEG, `bytes` long, is the result; `orientation` turns it
  kDeveloped,    // width x height x colors 16-bit samples are the result
  kRefused,      // the decoder's reason (a PictureError's text) follows the message
  kOutOfMemory,  // an allocation failed under the process's memory limit
};

struct Message {
  Kind kind = Kind::kRefused;
  int32_t orientation = 0;
  int32_t width = 0, height = 0, colors = 0;
  uint32_t threads = 1;
  uint64_t bytes = 0;
  uint64_t pixels = 0;
  uint64_t limit = 0;
};

// The longest reason a kRefused message carries after itself.
inline constexpr size_t kMaxReason = 4000;

// The address space a picture may add to what the process already maps: its memory limit,
// the file mapped whole, and room for LibRaw's threads. Measured on Debian 12 (VmPeak of a
// process started for one 128 x 96 DNG): the program maps 16 MiB with one thread; each
// further thread of LibRaw's maps its stack and about 72 MiB more (the allocator's arena
// for it, reserved whole), the first of them for a moment 64 MiB beyond that while its
// arena is aligned; 148 MiB for two threads, 565 MiB for eight. The allowance keeps a
// margin above each.
inline constexpr uint64_t kProgramBytes = uint64_t{96} << 20;
inline constexpr uint64_t kThreadBytes = uint64_t{96} << 20;  // besides its stack

inline uint64_t AddressSpaceLimit(uint64_t mapped, uint64_t maxBytes, uint64_t fileBytes, unsigned threads,
                                  uint64_t threadStack) {
  const uint64_t program = kProgramBytes + (threads > 1 ? threads - 1 : 0) * (threadStack + kThreadBytes);
  const uint64_t sum = mapped + maxBytes + fileBytes + program;
  return sum < maxBytes ? UINT64_MAX : sum;  // past 2^64: no limit
}

}  // namespace keldora::rawhelper
