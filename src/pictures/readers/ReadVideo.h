// Video clips through FFmpeg (libavformat, libavcodec, libswscale): the poster frame a
// clip shows in the gallery, at its own size, with the turn its display matrix asks for
// and its colour tags.
#pragma once

#include <string>

#include "base/ByteSpan.h"
#include "pictures/Picture.h"

namespace keldora {

// FFmpeg's AVCOL_* values (ITU-T H.273 code points) as the stream or its frame tags them.
struct VideoColour {
  int primaries = 2, transfer = 2, matrix = 2, range = 0;  // unspecified
};

struct VideoPoster {
  Picture picture;      // the poster frame at its own size, 16-bit RGBA, alpha 65535
  int orientation = 1;  // Exif orientation still to apply, from the display matrix
  VideoColour colour;   // as tagged; ApplyVideoColour makes it the picture's
};

// The frame at a second into the clip (half way into a shorter one, the first when its
// length is unknown). `fd` is an open regular file, read with pread through FFmpeg's I/O
// callbacks and never held whole. Throws PictureError with a one-line reason.
VideoPoster DecodeVideoPoster(int fd, const ConversionContext& limits);
// The same from bytes in memory (fuzzing and tests).
VideoPoster DecodeVideoPosterFromBytes(ByteSpan bytes, const ConversionContext& limits);

// The poster's colour as HEIF pictures get theirs: wide primaries carry an RGB profile of
// them, PQ and HLG are tone-mapped to SDR first.
void ApplyVideoColour(VideoPoster& poster);

// The Exif orientation (1 to 8) of a display matrix of nine 16.16 / 2.30 fixed-point values.
int OrientationOfDisplayMatrix(const int32_t matrix[9]);

// "libavformat 59.27.100, libavcodec 59.37.100, libswscale 6.7.100, libavutil 57.28.100", as loaded.
std::string VideoLibraryVersion();

}  // namespace keldora
