// The RAW decoder process's side (keldora-raw-decoder): its start, its input, its messages
// to the converter that started it, and the decoding itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

#include "base/ByteSpan.h"
#include "pictures/RawDecoder.h"
#include "pictures/RawHelperProtocol.h"

namespace keldora::rawhelper {

// What the converter asks for on the command line:
//   --parent=PID --limit=BYTES --threads=N
struct Request {
  pid_t parent = 0;
  uint64_t maxBytes = 0;  // the picture's memory limit
  unsigned threads = 1;   // cores LibRaw's parallel loops may keep busy
};

// Reads the request, ties the process's life to its parent's (it is killed when the parent
// goes, and ends at once when the parent is already gone), and sets its limits: the
// address space for the picture's limit and no core dump. Null, after a line on standard
// error, for a command line that is not a request.
std::optional<Request> StartChild(int argc, char** argv);

// The input's bytes, mapped read-only for as long as this lives.
class Input {
 public:
  Input();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ByteSpan bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The messages to the converter. A converter that is gone ends the process.
class ParentChannel {
 public:
  ParentChannel() = default;
  ParentChannel(const ParentChannel&) = delete;
  ParentChannel& operator=(const ParentChannel&) = delete;
  ~ParentChannel();

  // Returns once the converter has charged `bytes` to the build's memory.
  void Charge(uint64_t bytes, uint64_t pixels = 0);
  void SendPreview(ByteSpan jpeg, int orientation);
  // Memory for the development's samples, in the result; throws std::bad_alloc.
  uint16_t* DevelopedMemory(const DevelopedSize& size);
  void SendDeveloped(const DevelopedSize& size);
  void SendRefused(const std::string& reason);
  void SendOutOfMemory();

 private:
  void Send(const Message& message, const std::string& text = {});
  void* result_ = nullptr;
  size_t resultBytes_ = 0;
};

// keldora-raw-decoder: decodes the input as the converter would in place and answers.
// Returns the exit code.
int RunDecoder(const Request& request);

}  // namespace keldora::rawhelper
