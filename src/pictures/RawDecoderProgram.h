// keldora-raw-decoder, the camera RAW decoder process: where its program is, and its start
// with its two descriptors in place (RawHelperProtocol.h).
#pragma once

#include <string>

#include <sys/types.h>

#include "base/FileDescriptor.h"

namespace keldora {

// The program: beside this one (a build folder), or in the libexec folder an installation
// puts it in. Empty when it is in neither; `looked` then names both places.
std::string FindRawDecoderProgram(std::string* looked = nullptr);

// A decoder process just started, and its ends of the two descriptors it was given.
struct StartedDecoder {
  pid_t pid = -1;
  FileDescriptor exited;   // a pidfd, readable once the process has ended
  FileDescriptor channel;  // SOCK_SEQPACKET
  FileDescriptor result;   // the memfd the process leaves its results in
};

// Starts the program (or the one tests put in its place), with no signal blocked or
// ignored, in a process group of its own and nothing else open. Throws PictureError ("the
// decoder keldora-raw-decoder is missing (looked in ...)", "could not be started (...)").
StartedDecoder StartRawDecoder();

// For tests only: a program to start in place of keldora-raw-decoder (null: that one; the
// string must stay).
void SetRawDecoderProgramForTesting(const char* path);

}  // namespace keldora
