// Camera RAW decoded in a process of its own (keldora-raw-decoder, RawHelperChild.h), so
// that a crash, a hang or a runaway allocation inside LibRaw fails one picture, with a
// reason, and the build goes on. A converting worker keeps its process from one picture to
// the next (ConvertBuffers), and starts a new one after any picture that did not come out
// whole: a process that met a file LibRaw refused or could not decode decodes no other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

#include "base/FileDescriptor.h"
#include "pictures/Picture.h"
#include "pictures/PictureFormats.h"

namespace keldora {

class RawDecoderProcess {
 public:
  RawDecoderProcess() = default;
  ~RawDecoderProcess();  // the process ends with its channel, or is killed
  RawDecoderProcess(const RawDecoderProcess&) = delete;
  RawDecoderProcess& operator=(const RawDecoderProcess&) = delete;

  // What OpenRawHere finds, decoded by the process from `input` (the file itself,
  // or a sealed memfd holding its bytes): the camera's JPEG preview, or the development in
  // `out`, charged to the limits' ticket before the process allocates it. The process
  // decodes under the limits' memory limit and thread count and a time limit. Throws
  // PictureError: LibRaw's reasons as in place, or the process's end ("the decoder crashed
  // (SIGSEGV)", "timed out", "ran out of memory", "is missing").
  std::optional<InnerJpeg> Decode(int input, Picture& out, const ConversionContext& limits, std::string& route);

 private:
  void Start();
  void Stop();
  // One try at the picture: false when the process ended before it took it.
  bool Attempt(int input, Picture& out, const ConversionContext& limits, std::string& route, std::optional<InnerJpeg>& jpeg);
  // Waits up to `waitMs` for the process to end, kills it then, and returns how it ended.
  int Finish(int waitMs);

  pid_t pid_ = -1;
  FileDescriptor exited_;   // a pidfd, readable once the process has ended
  FileDescriptor channel_;  // SOCK_SEQPACKET
  FileDescriptor result_;   // the memfd the process leaves its results in
  std::string endedEarly_;  // how a process that never took the picture ended
};

// Decode with the worker's process (limits.buffers), or with one of its own for this picture.
std::optional<InnerJpeg> DecodeRawInProcess(int input, Picture& out, const ConversionContext& limits, std::string& route);

// How long a decoder process may take over one picture: a minute, and a second more for
// each million sensor pixels of a development (24 megapixels take 3 to 5 s of a core).
// Time the converter waits for the build's memory meanwhile does not count.
double RawDecoderSeconds(uint64_t sensorPixels);

// For tests only: the minute above (0: a minute). The program is changed with
// SetRawDecoderProgramForTesting (RawDecoderProgram.h).
void SetRawDecoderBaseSecondsForTesting(double seconds);

}  // namespace keldora
