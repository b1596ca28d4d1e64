// Camera RAW decoded in a process of its own (keldora-raw-decoder, RawHelperChild.h), so
// that a crash, a hang or a runaway allocation inside LibRaw fails one picture, with a
// reason, and the build goes on. One process for each picture: nothing a damaged file did
// to one is left for the next.
#pragma once

#include <optional>
#include <string>

#include "pictures/Picture.h"
#include "pictures/PictureFormats.h"

namespace keldora {

// What DecodeRawOrPreview gives, from a process that reads the file's bytes from `input`
// (the file itself, or a sealed memfd holding them): the camera's JPEG preview, or the
// development in `out`, charged to the limits' ticket before the process allocates it.
// The process runs under the limits' memory limit and thread count and a time limit.
// Throws PictureError: LibRaw's reasons as in place, or the process's end ("the decoder
// crashed (SIGSEGV)", "timed out", "ran out of memory", "is missing").
std::optional<InnerJpeg> DecodeRawInProcess(int input, Picture& out, const PictureLimits& limits, std::string& route);

// The program: beside this one (a build folder), or in the libexec folder an installation
// puts it in. Empty when it is in neither; `looked` then names both places.
std::string FindRawDecoderProgram(std::string* looked = nullptr);

// How long a decoder process may run: a minute, and a second more for each million sensor
// pixels of a development (a 24-megapixel one takes 3 to 5 s of a core).
double RawDecoderSeconds(uint64_t sensorPixels);

// For tests only: a program to start in place of keldora-raw-decoder (null: that one; the
// string must stay), and the minute above (0: a minute).
void SetRawDecoderProgramForTesting(const char* path);
void SetRawDecoderBaseSecondsForTesting(double seconds);

}  // namespace keldora
