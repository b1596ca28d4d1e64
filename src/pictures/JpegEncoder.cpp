#include "pictures/JpegEncoder.h"

#include <algorithm>
#include <new>
#include <vector>

#include <jerror.h>

#include "base/AtomicFile.h"

namespace keldora {

JpegEncoder::Handle::~Handle() {
  if (created) jpeg_destroy_compress(&cinfo);
}

namespace {

// Callbacks run inside libjpeg: no exception may cross them, so a failed allocation
// becomes libjpeg's own out-of-memory error, which the guard turns into PictureError.
template <typename Dest>
bool TryGrowTo(Dest& dest, size_t size) {
  try {
    dest.bytes->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

template <typename Dest>
void GrowTo(j_compress_ptr cinfo, Dest& dest, size_t size) {
  const size_t used = dest.bytes->size() - dest.mgr.free_in_buffer;
  if (!TryGrowTo(dest, size)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  dest.mgr.next_output_byte = reinterpret_cast<JOCTET*>(dest.bytes->data()) + used;
  dest.mgr.free_in_buffer = dest.bytes->size() - used;
}

constexpr size_t kFirstBuffer = 64 * 1024;

// libjpeg's defaults for RGB: luma in 16 x 16 blocks, both chroma components halved.
constexpr int64_t kMcu = 16;

// The largest baseline stream of a 4:2:0 picture: at most 2 bytes a luma sample and 1 a
// chroma pair per pixel (as turbojpeg bounds its buffers), the headers and the profile's
// markers.
uint64_t StreamBound(int64_t width, int64_t height, size_t iccProfileSize) {
  const uint64_t paddedW = static_cast<uint64_t>((width + kMcu - 1) / kMcu * kMcu);
  const uint64_t paddedH = static_cast<uint64_t>((height + kMcu - 1) / kMcu * kMcu);
  constexpr uint64_t kIccChunk = 65519;  // profile bytes a marker carries
  return paddedW * paddedH * 3 + 2048 + iccProfileSize + (iccProfileSize / kIccChunk + 1) * 18;
}

}  // namespace

uint64_t JpegEncoder::HeldBytes(int64_t width, int64_t height, size_t iccProfileSize) {
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) return 0;
  // libjpeg's rows: the colour-converted input rows and a band of 16 luma and 8 of each
  // chroma rows, well under 64 bytes a padded column; its tables and state in the rest.
  const uint64_t paddedW = static_cast<uint64_t>((width + kMcu - 1) / kMcu * kMcu);
  return StreamBound(width, height, iccProfileSize) + paddedW * 64 + 64 * 1024;
}

JpegEncoder::JpegEncoder(int32_t width, int32_t height, int quality, ByteSpan iccProfile, UnclearedBytes* stream) {
  if (stream) dest_.bytes = stream;
  jpeg_compress_struct& cinfo = handle_.cinfo;
  cinfo.err = trap_.Install();
  {
    KELDORA_JPEG_GUARD(trap_);
    jpeg_create_compress(&cinfo);
  }
  handle_.created = true;
  if (width < 0 || height < 0) throw PictureError("negative JPEG size");
  KELDORA_JPEG_GUARD(trap_);
  // The buffer is reserved whole for the largest stream, so it is never copied as it grows;
  // where even the reservation is refused it starts small and doubles.
  dest_.reserve = std::max<size_t>(kFirstBuffer, StreamBound(width, height, iccProfile.size()));
  dest_.mgr.init_destination = [](j_compress_ptr c) {
    auto& dest = *reinterpret_cast<Destination*>(c->dest);
    dest.bytes->clear();
    dest.mgr.free_in_buffer = 0;
    if (!TryGrowTo(dest, dest.reserve)) GrowTo(c, dest, kFirstBuffer);
    dest.mgr.next_output_byte = reinterpret_cast<JOCTET*>(dest.bytes->data());
    dest.mgr.free_in_buffer = dest.bytes->size();
  };
  dest_.mgr.empty_output_buffer = [](j_compress_ptr c) -> boolean {
    auto& dest = *reinterpret_cast<Destination*>(c->dest);
    dest.mgr.free_in_buffer = 0;  // libjpeg calls this with the buffer full
    GrowTo(c, dest, dest.bytes->size() * 2);
    return TRUE;
  };
  dest_.mgr.term_destination = [](j_compress_ptr c) {
    auto& dest = *reinterpret_cast<Destination*>(c->dest);
    dest.bytes->resize(dest.bytes->size() - dest.mgr.free_in_buffer);
    dest.mgr.free_in_buffer = 0;
  };
  cinfo.dest = &dest_.mgr;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  if (!iccProfile.empty())
    jpeg_write_icc_profile(&cinfo, iccProfile.data(), static_cast<unsigned int>(iccProfile.size()));
}

void JpegEncoder::WriteRow(const uint8_t* rgb) {
  KELDORA_JPEG_GUARD(trap_);
  JSAMPROW rows[1] = {const_cast<JSAMPLE*>(rgb)};
  jpeg_write_scanlines(&handle_.cinfo, rows, 1);
}

std::string_view JpegEncoder::Finish() {
  {
    KELDORA_JPEG_GUARD(trap_);
    jpeg_finish_compress(&handle_.cinfo);
  }
  return {reinterpret_cast<const char*>(dest_.bytes->data()), dest_.bytes->size()};
}

namespace {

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
  return std::string(encoder.Finish());
}

void SaveJpeg(const Picture& picture, int quality, const std::string& path, UnclearedBytes* stream) {
  JpegEncoder encoder(picture.width, picture.height, quality, picture.iccProfile, stream);
  WriteRows(encoder, picture);
  WriteFileAtomically(path, encoder.Finish());
}

}  // namespace keldora
