// PNG through libpng, decoded straight from memory into 16-bit RGBA rows.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pictures/IccProfile.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

// Everything the callbacks touch lives here, one per decode, so that concurrent
// loads share nothing.
struct PngSource {
  ByteSpan data;
  size_t pos = 0;
  char message[256] = "damaged PNG";
  // Set once the rows are being read: how libpng can tell the last one is behind it.
  bool readingRows = false;
  bool interlaced = false;
  png_uint_32 height = 0;
  bool rowsComplete = false;
};

void OnPngError(png_structp png, png_const_charp msg) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(src->message, sizeof src->message, "%s", msg ? msg : "error");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Past the last row of the last pass, libpng would inflate whatever image data is left
// (gigabytes, from a few kilobytes) and check it; nothing of it is shown.
bool AfterLastRow(png_structp png, const PngSource& src) {
  if (!src.readingRows) return false;
  if (src.interlaced) return png_get_current_pass_number(png) >= 7;
  return png_get_current_row_number(png) >= src.height;
}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (AfterLastRow(png, *src)) {
    src->rowsComplete = true;
    png_error(png, "read past the last row");
  }
  if (length > src->data.size() - src->pos) png_error(png, "file is truncated");
  std::memcpy(out, src->data.data() + src->pos, length);
  src->pos += length;
}

class PngReader {
public:
  explicit PngReader(PngSource& src) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, OnPngError, OnPngWarning);
    if (!png_) throw PictureError("cannot create a decoder");
    info_ = png_create_info_struct(png_);
    if (!info_) {
      png_destroy_read_struct(&png_, nullptr, nullptr);
      throw PictureError("cannot create a decoder");
    }
    png_set_read_fn(png_, &src, ReadFromMemory);
    // Our own memory limit decides how large a picture may be, not libpng's defaults.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Text, colour profiles, calibration and the like change no pixel here: skip them
    // unread, so a chunk that claims gigabytes (or inflates to them) costs nothing.
    // Any other chunk buffer is at most the file itself.
    static constexpr png_byte kUnused[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                          "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kUnused, sizeof kUnused / 5);
    png_set_chunk_malloc_max(png_, src.data.size() + (1u << 20));
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The two steps that may longjmp out of libpng. Nothing with a destructor lives
// in these frames, so the jump skips no cleanup.
bool ReadHeader(png_structp png, png_infop info, png_uint_32* w, png_uint_32* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  return true;
}

// Sets up the transforms that turn every PNG kind into 16-bit RGBA in host order,
// then reads all rows (all passes when interlaced) into `rows`, and nothing after the last.
bool ReadRows(png_structp png, png_infop info, png_bytep* rows, size_t rowBytes, PngSource& src) {
  if (setjmp(png_jmpbuf(png))) return src.rowsComplete;
  const int colour = png_get_color_type(png, info);
  // Palette entries and sub-8-bit grey become 8-bit; libpng scales grey 1/2/4-bit to
  // the full 0..255 range, which expand_16 then doubles up (v * 257).
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (hasTrns) png_set_tRNS_to_alpha(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_expand_16(png);
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !hasTrns) png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  png_set_swap(png);
#endif
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected row layout");
  src.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  src.height = png_get_image_height(png, info);
  src.readingRows = true;
  png_read_image(png, rows);
  return true;
}

}  // namespace

bool CheckPng(ByteSpan data) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return data.size() >= 8 && std::memcmp(data.data(), kSignature, 8) == 0;
}

void DecodePng(ByteSpan data, Picture& out, const ConversionContext& limits) {
  if (!CheckPng(data)) throw PictureError("no signature");
  PngSource src;
  src.data = data;
  PngReader reader(src);
  png_uint_32 w = 0, h = 0;
  if (!ReadHeader(reader.png(), reader.info(), &w, &h)) throw PictureError(src.message);

  // The size is vetted before libpng allocates its row buffers.
  Picture picture;
  AllocatePicture(picture, w, h, limits);
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(picture.Row(static_cast<int32_t>(y)));
  if (!ReadRows(reader.png(), reader.info(), rows.data(), static_cast<size_t>(w) * 8, src))
    throw PictureError(src.message);
  picture.iccProfile = PngIccProfile(data);
  out = std::move(picture);
}

}  // namespace keldora
