// JPEG output: libjpeg's defaults for RGB input, the quality set with baseline
// limits, the whole stream built in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/ConvertBuffers.h"
#include "pictures/JpegErrors.h"
#include "pictures/Picture.h"
#include "pictures/PictureFormats.h"

namespace keldora {

// Encodes width x height pixels pushed one row at a time as packed 8-bit RGB.
class JpegEncoder {
 public:
  // Throws PictureError when libjpeg refuses the size (empty, or over 65500 pixels a side).
  // A colour profile given goes into the stream right after the JFIF header.
  // The stream is built in `stream` when given (a worker's buffer, kept between pictures;
  // it must outlive the encoder's use of Finish()'s result), else in one of its own.
  JpegEncoder(int32_t width, int32_t height, int quality, ByteSpan iccProfile = {},
              UnclearedBytes* stream = nullptr);
  ~JpegEncoder() = default;
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // What an encoder of this size may hold: the stream's buffer, reserved whole for the
  // largest stream libjpeg can make of it (its pages are committed only as the stream
  // is written), and libjpeg's own rows. Zero for a size libjpeg refuses.
  static uint64_t HeldBytes(int64_t width, int64_t height, size_t iccProfileSize = 0);

  void WriteRow(const uint8_t* rgb);  // width * 3 bytes
  // After all rows: the finished stream, valid while the encoder lives.
  std::string_view Finish();

 private:
  // The stream grows in a buffer we own (or the caller lends), whatever state the encoder
  // is left in. (libjpeg's own memory destination frees its buffer as it grows and reports
  // the new one only at the end, so an encoder dropped part-way would leave a stale pointer.)
  // Bytes libjpeg writes before anything reads them: never cleared, so the reservation
  // costs nothing until it is written, and memory of an earlier stream is not cleared again
  // (that was a memset of the whole bound).
  struct Destination {
    jpeg_destination_mgr mgr;  // first member: libjpeg hands back a pointer to it
    UnclearedBytes own;
    UnclearedBytes* bytes = &own;
    size_t reserve = 0;  // the first size asked for
  };
  struct Handle {
    jpeg_compress_struct cinfo;
    bool created = false;
    ~Handle();
  };

  JpegErrorTrap trap_;
  Destination dest_;
  Handle handle_;
};

// The whole picture as a JPEG stream: the high byte of red, green and blue; alpha dropped;
// the picture's colour profile, if any, carried.
std::string EncodeJpeg(const Picture& picture, int quality);

// Writes the picture to `path` via a temporary file renamed over it, so a failure
// leaves no new file and any earlier one untouched. Throws PictureError when
// encoding fails and std::runtime_error when the file cannot be written.
// `stream` as for JpegEncoder.
void SaveJpeg(const Picture& picture, int quality, const std::string& path, UnclearedBytes* stream = nullptr);

}  // namespace keldora
