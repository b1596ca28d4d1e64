#include "pictures/JpegWriter.h"

#include <cstdlib>
#include <vector>

#include "gallery/AtomicFile.h"

namespace keldora {

JpegEncoder::Handle::~Handle() {
  if (created) jpeg_destroy_compress(&cinfo);
  std::free(buffer);
}

JpegEncoder::JpegEncoder(int32_t width, int32_t height, int quality) {
  jpeg_compress_struct& cinfo = handle_.cinfo;
  cinfo.err = trap_.Install();
  {
    KELDORA_JPEG_GUARD(trap_);
    jpeg_create_compress(&cinfo);
  }
  handle_.created = true;
  if (width < 0 || height < 0) throw PictureError("negative JPEG size");
  KELDORA_JPEG_GUARD(trap_);
  jpeg_mem_dest(&cinfo, &handle_.buffer, &handle_.size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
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
  return {reinterpret_cast<const char*>(handle_.buffer), handle_.size};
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
  JpegEncoder encoder(picture.width, picture.height, quality);
  WriteRows(encoder, picture);
  return std::string(encoder.Finish());
}

void SaveJpeg(const Picture& picture, int quality, const std::string& path) {
  JpegEncoder encoder(picture.width, picture.height, quality);
  WriteRows(encoder, picture);
  WriteFileAtomically(path, encoder.Finish());
}

}  // namespace keldora
