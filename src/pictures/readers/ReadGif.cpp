// GIF through giflib: the first frame, placed on a picture of the logical screen's size.
// giflib refuses LZW minimum code sizes above 8, which the format allows up to 12;
// such a frame is decoded here instead.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pictures/readers/Readers.h"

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
  throw PictureError(std::string(what) + (why ? std::string(": ") + why : std::string()));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// LZW for the minimum code sizes giflib refuses (9 to 12): codes start one bit
// wider than that size and grow to 12 bits; the table holds 4096 strings, so at
// size 12 (13-bit codes from the start) every code is a single index, as other
// decoders take it. Indices may exceed 255. Data running out, or a code that is
// not in the table yet: damaged.
class WideCodeLzw {
public:
  WideCodeLzw(ByteSpan data, size_t pos, int minCodeSize)
      : data_(data), pos_(pos), min_(minCodeSize), clear_(1u << minCodeSize), prefix_(kTableSize + 2),
        suffix_(kTableSize + 2), first_(kTableSize + 2) {
    for (uint32_t c = 0; c < clear_; ++c) suffix_[c] = first_[c] = static_cast<uint16_t>(c);
    Reset();
  }

  void Line(uint16_t* out, int count) {
    for (int i = 0; i < count; ++i) {
      while (pending_.empty()) Decode();
      out[i] = pending_.back();
      pending_.pop_back();
    }
  }

private:
  void Reset() {
    width_ = min_ + 1;
    next_ = clear_ + 2;
    prev_ = -1;
  }

  [[noreturn]] static void Damaged() { throw PictureError("damaged image data"); }

  uint32_t Code() {
    while (bitCount_ < width_) {
      if (blockLeft_ == 0) {
        if (pos_ >= data_.size()) Damaged();
        blockLeft_ = data_[pos_++];
        if (blockLeft_ == 0) Damaged();  // the data ended before the frame did
      }
      if (pos_ >= data_.size()) Damaged();
      bits_ |= uint32_t{data_[pos_++]} << bitCount_;
      bitCount_ += 8;
      --blockLeft_;
    }
    const uint32_t code = bits_ & ((1u << width_) - 1);
    bits_ >>= width_;
    bitCount_ -= width_;
    return code;
  }

  // Reads codes until one yields pixels; they go to pending_, last pixel first.
  void Decode() {
    for (;;) {
      const uint32_t code = Code();
      if (code == clear_) {
        Reset();
        continue;
      }
      if (code == clear_ + 1) Damaged();  // end of data before the frame is full
      if (prev_ < 0) {
        if (code >= clear_) Damaged();
        pending_.push_back(static_cast<uint16_t>(code));
        prev_ = static_cast<int>(code);
        return;
      }
      const uint32_t limit = kTableSize;
      uint16_t head;
      if (code < next_) {
        Emit(code);
        head = first_[code];
      } else if (code == next_ && next_ < limit) {
        head = first_[prev_];
        pending_.push_back(head);  // the new string ends with its own first pixel
        Emit(static_cast<uint32_t>(prev_));
      } else {
        Damaged();
      }
      if (next_ < limit) {
        prefix_[next_] = static_cast<uint16_t>(prev_);
        suffix_[next_] = head;
        first_[next_] = first_[prev_];
        ++next_;
        if (next_ == (1u << width_) && width_ < 12) ++width_;
      }
      prev_ = static_cast<int>(code);
      return;
    }
  }

  // Appends the string of `code`, last pixel first.
  void Emit(uint32_t code) {
    while (code >= clear_) {
      pending_.push_back(suffix_[code]);
      code = prefix_[code];
    }
    pending_.push_back(static_cast<uint16_t>(code));
  }

  static constexpr uint32_t kTableSize = 4096;
  ByteSpan data_;
  size_t pos_;
  const int min_;
  const uint32_t clear_;
  std::vector<uint16_t> prefix_, suffix_, first_;
  std::vector<uint16_t> pending_;
  int width_ = 0;
  uint32_t next_ = 0;
  int prev_ = -1;
  uint32_t bits_ = 0;
  int bitCount_ = 0;
  size_t blockLeft_ = 0;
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

void DecodeGif(ByteSpan data, Picture& out, const ConversionContext& limits) {
  if (!CheckGif(data)) throw PictureError("no signature");
  GifSource src{data};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, ReadFromMemory, &error));
  if (!gif) Fail("cannot read the header", error);
  const int screenW = gif->SWidth, screenH = gif->SHeight;
  if (screenW <= 0 || screenH <= 0)
    throw PictureError("logical screen has no pixels: " + std::to_string(screenW) + " x " + std::to_string(screenH));

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) Fail("damaged block", gif->Error);
    if (record == TERMINATE_RECORD_TYPE) throw PictureError("no image");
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

    // giflib fills in the descriptor, then reads the code size and refuses one
    // above 8; reading is unbuffered, so the code size is the byte just read.
    std::optional<WideCodeLzw> wide;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      const int codeSize = src.pos > 0 ? data[src.pos - 1] : 0;
      if (gif->Error != D_GIF_ERR_READ_FAILED || codeSize < 9 || codeSize > 12)
        Fail("damaged image descriptor", gif->Error);
      wide.emplace(data, src.pos, codeSize);
    }
    const GifImageDesc& desc = gif->Image;

    // Palette as 16-bit RGBA; indices past its end stay opaque black. Without any
    // palette at all the indices are shown as grey levels.
    uint16_t palette[257][4];  // the last one for indices past 255, which wide codes allow
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    for (int i = 0; i < 257; ++i) {
      uint16_t grey = map || i == 256 ? 0 : Widen8(static_cast<uint32_t>(i));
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
    std::vector<uint16_t> wideLine(wide ? line.size() : 0);
    const std::vector<int> order = RowOrder(frameH, desc.Interlace);
    const int x0 = std::max(desc.Left, 0), x1 = std::min(desc.Left + frameW, screenW);
    for (int y : order) {
      if (frameW > 0 && wide)
        wide->Line(wideLine.data(), frameW);
      else if (frameW > 0 && DGifGetLine(gif.get(), line.data(), frameW) == GIF_ERROR)
        Fail("damaged image data", gif->Error);
      const int sy = desc.Top + y;
      if (sy < 0 || sy >= screenH) continue;
      uint16_t* row = picture.Row(sy);
      if (wide) {
        for (int x = x0; x < x1; ++x)
          std::memcpy(row + static_cast<size_t>(x) * 4, palette[std::min<int>(wideLine[x - desc.Left], 256)], 8);
        continue;
      }
      for (int x = x0; x < x1; ++x) std::memcpy(row + static_cast<size_t>(x) * 4, palette[line[x - desc.Left]], 8);
    }
    out = std::move(picture);
    return;
  }
}

}  // namespace keldora
