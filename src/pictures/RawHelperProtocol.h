// What the converter and its RAW decoder process (keldora-raw-decoder) say to each other.
// The converter starts one process for each RAW picture, with three descriptors in place
// and the request on its command line; the process asks before each large allocation, so
// that the build's memory budget is charged first, and ends with one message, its
// result in shared memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldora::rawhelper {

inline constexpr const char* kProgram = "keldora-raw-decoder";

// The descriptors the process finds open; every other one is closed.
inline constexpr int kInputFd = 3;    // the file itself, or a sealed copy of its bytes (memfd)
inline constexpr int kChannelFd = 4;  // a SOCK_SEQPACKET socket to the converter
inline constexpr int kResultFd = 5;   // an empty memfd the process fills with its result
inline constexpr int kFirstOtherFd = 6;

enum class Kind : uint32_t {
  kCharge = 1,   // about to allocate `bytes` (for a development of `pixels` sensor pixels); waits for kGo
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
  uint64_t bytes = 0;
  uint64_t pixels = 0;
};

// The longest reason a kRefused message carries after itself.
inline constexpr size_t kMaxReason = 4000;

// The address space the process may map: the picture's memory limit, the file mapped
// whole, and what the program maps of its own. Measured on Debian 12 (VmPeak, a 128 x 96
// DNG developed): 16 MiB with one thread; each further thread of LibRaw's maps its stack
// and about 72 MiB more (the allocator's arena for it, reserved whole), and the first of
// them for a moment 64 MiB beyond that while its arena is aligned. 148 MiB for two
// threads, 565 MiB for eight. The allowance keeps a margin above each.
inline constexpr uint64_t kProgramBytes = uint64_t{96} << 20;
inline constexpr uint64_t kThreadBytes = uint64_t{96} << 20;  // besides its stack

inline uint64_t AddressSpaceLimit(uint64_t maxBytes, uint64_t fileBytes, unsigned threads, uint64_t threadStack) {
  const uint64_t program = kProgramBytes + (threads > 1 ? threads - 1 : 0) * (threadStack + kThreadBytes);
  const uint64_t sum = maxBytes + fileBytes + program;
  return sum < maxBytes ? UINT64_MAX : sum;  // past 2^64: no limit
}

}  // namespace keldora::rawhelper
