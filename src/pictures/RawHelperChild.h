// The RAW decoder process's side (keldora-raw-decoder): its start, its requests, its
// messages to the converter that started it, and the decoding itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

#include "base/ByteSpan.h"
#include "pictures/RawDecoder.h"
#include "pictures/RawHelperProtocol.h"

namespace keldora::rawhelper {

// Reads the command line (--parent=PID), ties the process's life to its parent's (it is
// killed when the parent goes, and ends at once when the parent is already gone) and turns
// off core dumps. False, after a line on standard error, for any other command line.
bool StartChild(int argc, char** argv);

// One picture: its file mapped read-only, and what the converter asked for.
class Job {
 public:
  Job(int fd, uint64_t maxBytes, unsigned threads);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ByteSpan bytes() const { return {data_, size_}; }
  uint64_t maxBytes() const { return maxBytes_; }  // the picture's memory limit
  unsigned threads() const { return threads_; }    // cores LibRaw's parallel loops may keep busy

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint64_t maxBytes_;
  unsigned threads_;
};

// The messages to the converter. A converter that is gone ends the process.
class ParentChannel {
 public:
  // Returns once the converter has charged `bytes` to the build's memory, `heapAhead` of
  // them mapped for the allocator first.
  void Charge(uint64_t bytes, uint64_t pixels = 0, uint64_t heapAhead = 0);
  // The result's memory: the preview written into it, or room for a development's samples
  // mapped (throws std::bad_alloc), unmapped by ReleaseResult.
  void WritePreview(ByteSpan jpeg);
  uint16_t* DevelopedMemory(const DevelopedSize& size);
  void ReleaseResult();

  void SendStarted();
  void SendPreview(uint64_t bytes, int orientation);
  void SendDeveloped(const DevelopedSize& size);
  void SendRefused(const std::string& reason);
  void SendOutOfMemory();

 private:
  void Send(const Message& message, const std::string& text = {});
  void* result_ = nullptr;
  size_t resultBytes_ = 0;
};

// Answers the converter's requests one after another, each with `decode`, until the
// converter closes the channel; returns the exit code. Each picture runs under an address
// space limit of its memory limit beyond what the process maps when it starts.
int Serve(const std::function<void(ParentChannel&, const Job&)>& decode);

// The decoder's answer to one picture: as the converter would decode it in place.
void Decode(ParentChannel& parent, const Job& job);

}  // namespace keldora::rawhelper
