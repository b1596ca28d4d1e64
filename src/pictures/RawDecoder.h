// A camera RAW file through LibRaw, read from bytes held in memory: the camera's own
// JPEG preview where it is big enough, a development of the sensor data otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ByteSpan.h"
#include "pictures/Picture.h"

namespace keldora {

// "LibRaw 0.20.2": the library version that makes every RAW picture, for the build record.
std::string RawLibraryVersion();

// LibRaw's sizes.flip (0, 3, 5, 6 and the mirrored 1, 2, 4, 7) as an Exif orientation;
// anything else gives 1.
int OrientationOfRawFlip(int flip);

class RawDecoder {
 public:
  // Opens and identifies the file; throws PictureError when LibRaw does not know the
  // camera or reports any error. `data` must outlive the decoder.
  explicit RawDecoder(ByteSpan data);
  ~RawDecoder();
  RawDecoder(const RawDecoder&) = delete;
  RawDecoder& operator=(const RawDecoder&) = delete;

  // The Exif orientation the file asks for.
  int Orientation() const;
  // The size of the developed picture as stored, before the orientation.
  int64_t Width() const;
  int64_t Height() const;

  // The camera's JPEG when it is at least half the picture's size along both sides;
  // empty when the file has none that big (develop it then). Throws PictureError for
  // LibRaw's errors, the preview's own damage included.
  std::vector<uint8_t> TakePreview(const PictureLimits& limits);

  // The sensor data developed (camera white balance, 16-bit output, LibRaw's defaults
  // otherwise), upright, into `out`, opaque and without a colour profile. LibRaw's
  // working set is held to the limit and charged before it is allocated; `threads` is
  // how many cores its parallel loops may keep busy. Throws PictureError.
  void Develop(Picture& out, const PictureLimits& limits, unsigned threads);

  // What a development holds at its peak: LibRaw's buffers and the 16-bit picture.
  uint64_t DevelopmentBytes() const;

 private:
  [[noreturn]] void Refuse(const char* step, int code) const;
  void CheckData(const char* step) const;

  struct Handle;  // LibRaw's, closed with the decoder
  ByteSpan data_;
  std::unique_ptr<Handle> handle_;
  int dataErrors_ = 0;  // LibRaw's reports of data cut short or damaged
  int firstErrorAt_ = 0;
};

}  // namespace keldora
