// A libjpeg decompressor over a JPEG held in memory, delivering stored rows as
// packed 8-bit RGB. Settings: full size, fast integer IDCT, no block smoothing,
// the library's default (fancy) upsampling.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pictures/JpegErrors.h"
#include "pictures/PictureFormats.h"

namespace keldora {

class JpegDecoder {
 public:
  // Reads the header; throws PictureError when it is damaged. `data` must outlive the decoder.
  explicit JpegDecoder(ByteSpan data);
  ~JpegDecoder() = default;
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // The stored size, before the Exif orientation is applied.
  int32_t Width() const { return static_cast<int32_t>(cinfo_.image_width); }
  int32_t Height() const { return static_cast<int32_t>(cinfo_.image_height); }
  // Exif Orientation 1 to 8 (1 when there is none or it cannot be read).
  int Orientation() const { return orientation_; }
  // Turns the picture by `orientation` instead (a camera RAW's preview takes the RAW's).
  void UseOrientation(int orientation) { orientation_ = orientation; }
  // Progressive streams are decoded from coefficients held for the whole picture.
  bool Progressive() const { return cinfo_.progressive_mode != 0; }
  // The colour profile of the APP2 segments, when the outputs carry it; else empty.
  const std::vector<uint8_t>& IccProfile() const { return iccProfile_; }

  // libjpeg's coefficient buffers: held for the whole picture when the stream has more than
  // one scan (progressive, or components in scans of their own), 128 bytes a block of
  // every component, so 3 bytes a pixel for 4:2:0 up to 8 for CMYK.
  uint64_t CoefficientBytes() const;
  // What a conversion of this picture holds beyond a few rows: the coefficients, and the
  // upright copy (3 bytes a pixel) that orientations 3 to 8 need. Both conversion routes
  // refuse a picture for which this passes the limit, so they refuse the same files.
  uint64_t WholePictureBytes() const;

  // What was wrong with the data decoded so far, as the outputs will show it:
  // "premature end of JPEG data; the rest is grey", or libjpeg's warning; empty if nothing.
  std::string Damage() const;

  // Starts decompression; call once, after checking the size.
  void Start();
  // The next stored row, Width() * 3 bytes of red, green, blue. Throws PictureError.
  void ReadRow(uint8_t* rgb);

 private:
  void ReadScanline(JSAMPLE* into);

  // Owns the libjpeg handle, so it is released even when the constructor throws.
  struct Handle {
    jpeg_decompress_struct cinfo;
    bool created = false;
    ~Handle() {
      if (created) jpeg_destroy_decompress(&cinfo);
    }
  };

  // Every scan passes over all blocks of its components again, however few bytes it
  // holds: a stream of repeated scans could keep the decoder busy for hours. The blocks
  // visited are bounded by what the file's size justifies, checked as each scan starts.
  // A scan that sends a coefficient no earlier scan sent, or its next bit, is a real
  // refinement, of which a stream has at most 64 x 14 a component: it costs its share of
  // the 64 coefficients it carries, at least an eighth. A scan that brings nothing new
  // (libjpeg only warns of it) costs every block it visits.
  struct ScanWork {
    jpeg_progress_mgr mgr{};  // first, so libjpeg's pointer to it is a pointer to this
    int scan = 0;
    uint64_t charged = 0;  // blocks, weighted as above
    uint64_t budget = 0;
    // Per component and coefficient, the lowest bit sent so far; -1 for not yet sent.
    std::vector<std::array<int8_t, 64>> sent;
  };

  JpegErrorTrap trap_;
  ScanWork work_;
  Handle handle_;
  jpeg_decompress_struct& cinfo_ = handle_.cinfo;
  int orientation_ = 1;
  std::vector<uint8_t> iccProfile_;
  std::vector<uint8_t> scratch_;  // one row in the output colour space when it is not RGB
};

}  // namespace keldora
