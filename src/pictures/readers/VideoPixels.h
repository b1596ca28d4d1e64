// A decoded video frame into the 16-bit RGBA picture, through libswscale at the frame's
// own size: RGB24 for 8-bit formats (widened v * 257), RGB48 for deeper ones.
#pragma once

#include <cstdint>

#include "pictures/Picture.h"
#include "pictures/readers/VideoLibrary.h"

namespace keldora::video {

// The libswscale coefficient table (SWS_CS_*) for a frame's matrix (AVCOL_SPC_*): the tagged
// one, or for an untagged frame BT.709 from 720 lines up and BT.601 below.
int ScalerMatrix(int matrix, int height);

// Whether the frame's samples use the full range: JPEG's formats or its range tag.
bool FullRangeSource(int pixelFormat, int range);

// Bytes a pixel of the conversion's output: 3 for 8-bit formats, 6 for the others.
int ConvertedPixelBytes(int pixelFormat);

// The frame's pixels, alpha 65535. `limits` are checked by AllocatePicture (uncharged
// when the caller charged the whole decode). Throws PictureError.
void FrameToPicture(const AVFrame& frame, Picture& out, const ConversionContext& limits);

}  // namespace keldora::video
