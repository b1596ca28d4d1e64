/*
 * Turns a decoded frame into the Picture. The output is RGB24 or RGB48, chosen by the depth of the
 * frame's first component. A scaler is set up for this frame alone, using the matrix from
 * ScalerMatrix and the range from FullRangeSource. It fills an aligned scratch buffer, whose rows
 * are then copied into the picture's four-sample pixels. ConvertedPixelBytes states the same
 * per-pixel size that the conversion uses.
 */
#include "pictures/readers/VideoPixels.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <memory>

#include "pictures/readers/ReaderTools.h"

namespace keldora::video {

namespace {

struct AvFree {
  void operator()(uint8_t* p) const { av_free(p); }
};

// The scaler writes whole SIMD blocks: rows start aligned and the buffer ends with room.
constexpr size_t kAlign = 64;

// A format with no descriptor counts as deeper than 8 bits, so it converts through RGB48.
bool EightBit(int pixelFormat) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
  return d && d->comp[0].depth == 8;
}

}  // namespace

int ScalerMatrix(int matrix, int height) {
  switch (matrix) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_BT470BG: return SWS_CS_ITU601;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    // An untagged frame is judged by its height: 1280 x 720 gets BT.709, 640 x 480 gets BT.601.
    default: return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

bool FullRangeSource(int pixelFormat, int range) {
  // The YUVJ formats are full range by their definition, whatever the range tag says.
  switch (pixelFormat) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return range == AVCOL_RANGE_JPEG;
  }
}

int ConvertedPixelBytes(int pixelFormat) { return EightBit(pixelFormat) ? 3 : 6; }

void FrameToPicture(const AVFrame& frame, Picture& out, const ConversionContext& limits) {
  const int w = frame.width, h = frame.height;
  if (w <= 0 || h <= 0) Fail("a frame of " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
  const bool eight = EightBit(frame.format);
  const AVPixelFormat to = eight ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_RGB48;
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
  ScalerPtr scaler(sws_getContext(w, h, static_cast<AVPixelFormat>(frame.format), w, h, to,
                                  SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT |
                                      SWS_FULL_CHR_H_INP,
                                  nullptr, nullptr, nullptr));
  if (!scaler) Fail(std::string("cannot convert frames of pixel format ") + (name ? name : "unknown"));
  // The same table goes in as both source and destination coefficients. The destination is full
  // range, brightness is 0, and contrast and saturation are 1 << 16, which is 1.0 in 16.16 fixed
  // point.
  const int* coefficients = sws_getCoefficients(ScalerMatrix(CodeOf(frame.colorspace), h));
  // RGB sources take no table: libswscale says so, and the frame converts as it is.
  (void)sws_setColorspaceDetails(scaler.get(), coefficients, FullRangeSource(frame.format, CodeOf(frame.color_range)) ? 1 : 0,
                                 coefficients, 1, 0, 1 << 16, 1 << 16);

  // The picture is sized, and the limits checked, only once the scaler is known to accept the
  // format.
  AllocatePicture(out, w, h, limits);
  const size_t rowBytes = static_cast<size_t>(w) * (eight ? 3 : 6);
  // Rows are rounded up to the alignment: 100 pixels of RGB24 are 300 bytes, stored in a 320-byte
  // stride.
  const size_t stride = (rowBytes + kAlign - 1) / kAlign * kAlign;
  // sws_scale takes int strides, so a stride must fit in one.
  if (stride > INT32_MAX) Fail("a frame row of " + std::to_string(rowBytes) + " bytes");
  // The extra kAlign bytes past the last row leave room for the scaler's whole-block writes.
  std::unique_ptr<uint8_t, AvFree> rgb(static_cast<uint8_t*>(av_malloc(stride * static_cast<size_t>(h) + kAlign)));
  if (!rgb) Fail("out of memory for the converted frame");
  uint8_t* dst[4] = {rgb.get(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
  // sws_scale returns the number of output rows it wrote; anything short of the full height fails
  // the frame.
  const int rows = sws_scale(scaler.get(), frame.data, frame.linesize, 0, h, dst, dstStride);
  if (rows != h) Fail("the frame's conversion gave " + std::to_string(rows) + " of " + std::to_string(h) + " rows");

  for (int y = 0; y < h; ++y) {
    const uint8_t* src = rgb.get() + static_cast<size_t>(y) * stride;
    uint16_t* row = out.Row(y);
    // Out.Row gives four 16-bit samples a pixel, so the pointer moves by 4 while the source moves
    // by 3 or 6 bytes.
    for (int x = 0; x < w; ++x, row += 4) {
      if (eight) {
        for (int c = 0; c < 3; ++c) row[c] = Widen8(src[x * 3 + c]);
      } else {
        // RGB48 in native byte order lines up with uint16_t, so a pixel's three samples copy as
        // they are.
        std::memcpy(row, src + static_cast<size_t>(x) * 6, 6);  // native-endian 16-bit samples
      }
      row[3] = 65535;
    }
  }
}

}  // namespace keldora::video
