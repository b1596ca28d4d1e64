/*
 * Builds a JPEG stream in memory with libjpeg from rows of packed 8-bit RGB, in a buffer the
 * encoder owns that its destination callbacks grow. The constructor installs the error trap,
 * creates the handle, sets RGB defaults and quality, starts compression and writes any colour
 * profile; WriteRow then feeds each row and Finish ends the stream. Every libjpeg call runs under
 * KELDORA_JPEG_GUARD, so a fatal library error surfaces as PictureError. EncodeJpeg and SaveJpeg
 * narrow a Picture's 16-bit channels to bytes and copy the stream out or write it to a file.
 */
#include "pictures/JpegWriter.h"

#include <new>
#include <vector>

#include <jerror.h>

#include "gallery/AtomicFile.h"

namespace keldora {

// `created` is set only after jpeg_create_compress succeeds, so a failure there leaves nothing to
// destroy.
JpegEncoder::Handle::~Handle() {
  if (created) jpeg_destroy_compress(&cinfo);
}

namespace {

// Callbacks run inside libjpeg: no exception may cross them, so a failed allocation
// becomes libjpeg's own out-of-memory error, which the guard turns into PictureError.
template <typename Dest>
void GrowTo(j_compress_ptr cinfo, Dest& dest, size_t size) {
  // Measured before the resize, which may move the bytes; e.g. a full 64 KiB buffer gives used
  // 65536, and after doubling, writing resumes at offset 65536 with 65536 bytes free.
  const size_t used = dest.bytes.size() - dest.mgr.free_in_buffer;
  try {
    dest.bytes.resize(size);
  } catch (const std::bad_alloc&) {
    // Jumps out through the trap to the enclosing guard, so no C++ exception crosses libjpeg's
    // frames.
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  }
  dest.mgr.next_output_byte = reinterpret_cast<JOCTET*>(dest.bytes.data()) + used;
  dest.mgr.free_in_buffer = dest.bytes.size() - used;
}

}  // namespace

JpegEncoder::JpegEncoder(int32_t width, int32_t height, int quality, ByteSpan iccProfile) {
  jpeg_compress_struct& cinfo = handle_.cinfo;
  cinfo.err = trap_.Install();
  {
    KELDORA_JPEG_GUARD(trap_);
    jpeg_create_compress(&cinfo);
  }
  handle_.created = true;
  // Checked before the casts to JDIMENSION below, which would turn -1 into a huge unsigned size.
  if (width < 0 || height < 0) throw PictureError("negative JPEG size");
  KELDORA_JPEG_GUARD(trap_);
  // With the buffer cleared and nothing free, GrowTo counts zero bytes used and starts writing at
  // the beginning.
  dest_.mgr.init_destination = [](j_compress_ptr c) {
    auto& dest = *reinterpret_cast<Destination*>(c->dest);
    dest.bytes.clear();
    dest.mgr.free_in_buffer = 0;
    GrowTo(c, dest, 64 * 1024);
  };
  dest_.mgr.empty_output_buffer = [](j_compress_ptr c) -> boolean {
    auto& dest = *reinterpret_cast<Destination*>(c->dest);
    // Doubling keeps the number of regrowths logarithmic in the stream's size.
    dest.mgr.free_in_buffer = 0;  // libjpeg calls this with the buffer full
    GrowTo(c, dest, dest.bytes.size() * 2);
    return TRUE;
  };
  dest_.mgr.term_destination = [](j_compress_ptr c) {
    auto& dest = *reinterpret_cast<Destination*>(c->dest);
    // Drops the unwritten tail, so the buffer's size is the stream's length.
    dest.bytes.resize(dest.bytes.size() - dest.mgr.free_in_buffer);
    dest.mgr.free_in_buffer = 0;
  };
  // The callbacks cast this pointer back to Destination, which works because `mgr` is its first
  // member.
  cinfo.dest = &dest_.mgr;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE keeps quantisation tables within 8-bit entries, as baseline decoders require.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts marker writes only after start_compress and before the first scanline, hence
  // here.
  if (!iccProfile.empty())
    jpeg_write_icc_profile(&cinfo, iccProfile.data(), static_cast<unsigned int>(iccProfile.size()));
}

void JpegEncoder::WriteRow(const uint8_t* rgb) {
  KELDORA_JPEG_GUARD(trap_);
  // libjpeg's row type is non-const, though input rows are only read.
  JSAMPROW rows[1] = {const_cast<JSAMPLE*>(rgb)};
  jpeg_write_scanlines(&handle_.cinfo, rows, 1);
}

std::string_view JpegEncoder::Finish() {
  {
    KELDORA_JPEG_GUARD(trap_);
    jpeg_finish_compress(&handle_.cinfo);
  }
  return dest_.bytes;
}

namespace {

// Picture rows hold four 16-bit samples a pixel; `>> 8` keeps the high byte (0xABCD becomes 0xAB)
// and the fourth sample, alpha, is skipped.
void WriteRows(JpegEncoder& encoder, const Picture& picture) {
  std::vector<uint8_t> rgb(static_cast<size_t>(picture.width) * 3);
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint16_t* row = picture.Row(y);
    for (int32_t x = 0; x < picture.width; ++x) {
      rgb[x * 3 + 0] = static_cast<uint8_t>(row[x * 4 + 0] >> 8);
      rgb[x * 3 + 1] = static_cast<uint8_t>(row[x * 4 + 1] >> 8);
      rgb[x * 3 + 2] = static_cast<uint8_t>(row[x * 4 + 2] >> 8);
    }
    encoder.WriteRow(rgb.data());
  }
}

}  // namespace

std::string EncodeJpeg(const Picture& picture, int quality) {
  JpegEncoder encoder(picture.width, picture.height, quality, picture.iccProfile);
  WriteRows(encoder, picture);
  // Copied out before the encoder, and the buffer the view points into, are destroyed.
  return std::string(encoder.Finish());
}

void SaveJpeg(const Picture& picture, int quality, const std::string& path) {
  JpegEncoder encoder(picture.width, picture.height, quality, picture.iccProfile);
  WriteRows(encoder, picture);
  WriteFileAtomically(path, encoder.Finish());
}

}  // namespace keldora
