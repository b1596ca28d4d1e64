// A camera RAW file through LibRaw, read from bytes held in memory: the camera's own
// JPEG preview where it is big enough, a development of the sensor data otherwise.
// The converter runs it in a process of its own (RawHelper.h); the fuzz target and that
// process itself run it in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ByteSpan.h"
#include "pictures/Picture.h"

namespace keldora {

// LibRaw's sizes.flip (0, 3, 5, 6 and the mirrored 1, 2, 4, 7) as an Exif orientation;
// anything else gives 1.
int OrientationOfRawFlip(int flip);

// Called with the bytes a step is about to allocate, before it does: the conversion's
// memory ticket, or the parent of the process that decodes.
using ChargeMemory = std::function<void(uint64_t bytes)>;

// What a development hands over: 16-bit samples, `colors` (3 or 1) a pixel, rows from the
// top, upright.
struct DevelopedSize {
  int32_t width = 0, height = 0;
  int colors = 3;
  uint64_t Bytes() const { return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * colors * 2; }
};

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
  // Pixels of the sensor data, which a development's time goes with.
  uint64_t SensorPixels() const;

  // The camera's JPEG when it is at least half the picture's size along both sides, as
  // LibRaw holds it until the decoder goes; empty when the file has none that big
  // (develop it then). Throws PictureError for LibRaw's errors, the preview's own damage
  // included. A preview that is not a JPEG is never read: only a JPEG is shown.
  ByteSpan TakePreview(const ChargeMemory& charge);

  // Develops the sensor data (camera white balance, 16-bit output, LibRaw's defaults
  // otherwise), upright, with `threads` cores for LibRaw's parallel loops. LibRaw's working
  // set is held to `maxBytes` and charged before it is allocated; `into` then gives memory
  // for the size's Bytes(), which LibRaw fills. Throws PictureError.
  DevelopedSize Develop(uint64_t maxBytes, unsigned threads, const ChargeMemory& charge,
                        const std::function<uint16_t*(const DevelopedSize&)>& into);

  // What a development holds at its peak: LibRaw's buffers, its 16-bit output and our picture.
  uint64_t DevelopmentBytes() const;

 private:
  [[noreturn]] void Refuse(const char* step, int code) const;
  void CheckData(const char* step) const;
  bool PreviewIsBitmap() const;

  struct Handle;  // LibRaw's, closed with the decoder
  ByteSpan data_;
  std::unique_ptr<Handle> handle_;
  int dataErrors_ = 0;  // LibRaw's reports of data cut short or damaged
  int firstErrorAt_ = 0;
};

// A development's samples widened into `out` (opaque, without a colour profile), the
// picture charged and held to the limit as every picture is. Throws PictureError.
void WidenDeveloped(const uint16_t* samples, const DevelopedSize& size, Picture& out, const ConversionContext& limits);

// LibRaw's refusal of an allocation ("Unsufficient memory"): its own reason in place, a
// decoder process's running out of memory.
struct RawOutOfMemory : PictureError {
  using PictureError::PictureError;
};

}  // namespace keldora
