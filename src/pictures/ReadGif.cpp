// GIF through giflib: the first frame, placed on a picture of the logical screen's size.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pictures/Readers.h"

namespace keldora {

namespace {

struct GifSource {
  ByteSpan data;
  size_t pos = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  if (length <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(length), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

[[noreturn]] void Fail(const char* what, int code) {
  const char* why = GifErrorString(code);
  throw PictureError(std::string("GIF: ") + what + (why ? std::string(": ") + why : std::string()));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// Rows of an interlaced frame arrive in four passes: every 8th row from 0, every
// 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  return order;
}

}  // namespace

bool CheckGif(ByteSpan data) {
  return data.size() >= 6 && (std::memcmp(data.data(), "GIF87a", 6) == 0 || std::memcmp(data.data(), "GIF89a", 6) == 0);
}

void DecodeGif(ByteSpan data, Picture& out, const PictureLimits& limits) {
  if (!CheckGif(data)) throw PictureError("GIF: no signature");
  GifSource src{data};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, ReadFromMemory, &error));
  if (!gif) Fail("cannot read the header", error);
  const int screenW = gif->SWidth, screenH = gif->SHeight;
  if (screenW <= 0 || screenH <= 0) throw PictureError("GIF: logical screen has no pixels");

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) Fail("damaged block", gif->Error);
    if (record == TERMINATE_RECORD_TYPE) throw PictureError("GIF: no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) Fail("damaged extension", gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) Fail("damaged extension", gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) Fail("damaged image descriptor", gif->Error);
    const GifImageDesc& desc = gif->Image;

    // Palette as 16-bit RGBA; indices past its end stay opaque black. Without any
    // palette at all the indices are shown as grey levels.
    uint16_t palette[256][4];
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    for (int i = 0; i < 256; ++i) {
      uint16_t grey = map ? 0 : Widen8(static_cast<uint32_t>(i));
      palette[i][0] = palette[i][1] = palette[i][2] = grey;
      palette[i][3] = 65535;
    }
    if (map) {
      for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
        palette[i][0] = Widen8(map->Colors[i].Red);
        palette[i][1] = Widen8(map->Colors[i].Green);
        palette[i][2] = Widen8(map->Colors[i].Blue);
      }
    }
    if (transparent >= 0 && transparent < 256) palette[transparent][3] = 0;

    // Only the screen is allocated; the frame is read one row at a time and clipped
    // to it, so a frame that claims a huge size costs nothing until data arrives.
    Picture picture;
    AllocatePicture(picture, screenW, screenH, limits);
    const int frameW = desc.Width, frameH = desc.Height;
    std::vector<GifPixelType> line(static_cast<size_t>(std::max(frameW, 1)));
    const std::vector<int> order = RowOrder(frameH, desc.Interlace);
    const int x0 = std::max(desc.Left, 0), x1 = std::min(desc.Left + frameW, screenW);
    for (int y : order) {
      if (frameW > 0 && DGifGetLine(gif.get(), line.data(), frameW) == GIF_ERROR)
        Fail("damaged image data", gif->Error);
      const int sy = desc.Top + y;
      if (sy < 0 || sy >= screenH) continue;
      uint16_t* row = picture.Row(sy);
      for (int x = x0; x < x1; ++x) std::memcpy(row + static_cast<size_t>(x) * 4, palette[line[x - desc.Left]], 8);
    }
    out = std::move(picture);
    return;
  }
}

}  // namespace keldora
