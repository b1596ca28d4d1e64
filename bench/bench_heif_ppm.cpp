// The codec limit for HEIF and AVIF: libheif's decode of the primary image into 8-bit
// interleaved RGB with its default options, written as a binary PPM to standard output,
// for `cjpeg -quality 90` to encode (libheif's own tool writes no PPM).
//   bench_heif_ppm FILE > FILE.ppm
#include <libheif/heif.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_heif_ppm FILE > FILE.ppm\n");
    return 2;
  }
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  int status = 1;
  if (heif_context_read_from_file(ctx, argv[1], nullptr).code == heif_error_Ok &&
      heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
          heif_error_Ok) {
    int stride = 0;
    const uint8_t* rgb = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image, heif_channel_interleaved);
    const int h = heif_image_get_height(image, heif_channel_interleaved);
    std::printf("P6\n%d %d\n255\n", w, h);
    for (int y = 0; y < h; ++y) std::fwrite(rgb + static_cast<size_t>(y) * stride, 3, static_cast<size_t>(w), stdout);
    status = std::fflush(stdout) == 0 ? 0 : 1;
  } else {
    std::fprintf(stderr, "bench_heif_ppm: cannot decode %s\n", argv[1]);
  }
  if (image) heif_image_release(image);
  if (handle) heif_image_handle_release(handle);
  heif_context_free(ctx);
  return status;
}
