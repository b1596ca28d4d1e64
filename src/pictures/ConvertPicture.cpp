#include "pictures/ConvertPicture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "base/AtomicFile.h"
#include "base/Concat.h"
#include "base/PictureFileNames.h"
#include "base/WriteError.h"
#include "pictures/ConvertBuffers.h"
#include "pictures/JpegEncoder.h"
#include "pictures/MemoryBudget.h"
#include "pictures/OpenedPicture.h"
#include "pictures/Orientation.h"
#include "pictures/PictureFormats.h"
#include "pictures/Resample.h"
#include "pictures/ThumbnailGeometry.h"

namespace keldora {

namespace {

// Stored rows decoded at a time when they become upright columns.
constexpr int64_t kStrip = 16;

bool HoldsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

ConvertResult Failed(std::string reason) { return {false, std::move(reason), {}}; }

constexpr const char* kShortened = "the file was shortened while it was read";

// Why no reader was even tried: the file is empty, or its content is not what its
// extension names, and then what another format's check says it is, if any.
std::string NoReaderReason(const std::string& path, ByteSpan bytes) {
  if (bytes.empty()) return "the file is empty";
  std::string reason = std::string("not ") + FormatForFileName(path)->name + " data, which its extension \"." +
                       FileExtension(path) + "\" names";
  if (const PictureFormat* other = FormatByContent(bytes)) reason += std::string(" (it is ") + other->name + " data)";
  return reason;
}

// The readers' refusals, each after its format's name as the loader gives them. By
// content, a refusal by a format without a signature (TakesAnyContent) only means the
// file is none of ours.
class Refusals {
 public:
  explicit Refusals(const std::string& path) : path_(path), byContent_(FormatForFileName(path) == nullptr) {}

  void Add(const PictureFormat& f, const std::string& why) {
    if (byContent_ && TakesAnyContent(f)) return;
    text_ += (text_.empty() ? "" : "; ") + std::string(f.name) + ": " + why;
  }
  std::string Reason() const {
    if (!text_.empty()) return text_;
    const std::string ext = FileExtension(path_);
    return ext.empty() ? "a format this program does not read (the name has no extension)"
                       : "a format this program does not read (\"." + ext + "\")";
  }

 private:
  const std::string& path_;
  const bool byContent_;
  std::string text_;
};

struct OutputPaths {
  std::string thumbnail, fullSize;
};

OutputPaths PathsFor(const std::string& OutDir, std::string_view stem) {
  return {Concat({OutDir, "/", kThumbnailPrefix, stem, kPictureExtension}),
          Concat({OutDir, "/", stem, kPictureExtension})};
}

std::string TooLarge(uint64_t bytes) {
  return "too large for the memory limit: " + std::to_string(bytes) + " bytes to convert it";
}

// The thumbnail's encoder and its packed rows: small, but part of every conversion.
uint64_t ThumbnailEncoderBytes(size_t iccProfileSize) {
  return JpegEncoder::HeldBytes(kThumbnailSide, kThumbnailSide, iccProfileSize) +
         static_cast<uint64_t>(kThumbnailSide) * kThumbnailSide * 3;
}

// Both encoders of an upright w x h picture.
uint64_t EncoderBytes(int64_t w, int64_t h, size_t iccProfileSize) {
  return JpegEncoder::HeldBytes(w, h, iccProfileSize) + ThumbnailEncoderBytes(iccProfileSize);
}

// What converting a w x h picture whole takes: the picture at 8 bytes a pixel, the row
// packed from it for the full-size encoder, and both encoders. Every picture is held to
// this limit, however it is read, so that what converts does not depend on the reader.
uint64_t ConvertingBytes(int64_t w, int64_t h, size_t iccProfileSize) {
  return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 8 + static_cast<uint64_t>(w) * 3 +
         EncoderBytes(w, h, iccProfileSize);
}

// Rows for a source to decode into, for reading straight after. libjpeg-turbo's colour
// conversion writes a row that starts on a 32-byte boundary with non-temporal stores,
// past the cache: the encoder and the resampler would then fetch it back from memory
// (a tenth more encoder time). Every row here starts 16 bytes past such a boundary.
class RowBuffer {
 public:
  RowBuffer(size_t rowBytes, size_t count)
      : stride_((rowBytes + kAlign - 1) / kAlign * kAlign), storage_(stride_ * count + kAlign) {
    const auto at = reinterpret_cast<uintptr_t>(storage_.data());
    first_ = storage_.data() + ((kAlign / 2 - at) & (kAlign - 1));
  }
  uint8_t* Row(size_t i) { return first_ + i * stride_; }
  size_t Stride() const { return stride_; }

 private:
  static constexpr size_t kAlign = 32;
  size_t stride_;
  std::vector<uint8_t> storage_;
  uint8_t* first_;
};

// A source's stored rows as the feed takes them: packed 8-bit RGB for 8-bit sources
// (alpha dropped), a Picture's 16-bit RGBA rows for the rest.
class FeedRows {
 public:
  FeedRows(RowSource& source, RowFormat format, int32_t width)
      : source_(source), withAlpha_(format == RowFormat::kRgba8As257), width_(static_cast<size_t>(width)) {
    if (withAlpha_) rgba_.resize(width_ * 4);
  }
  static size_t PixelBytes(RowFormat format) { return format == RowFormat::kRgba16 ? 8 : 3; }

  // The next stored row: at `dst` when `inPlace`, else at `dst` or wherever the source has it.
  const uint8_t* Next(uint8_t* dst, bool inPlace, size_t rowBytes) {
    if (withAlpha_) {
      const uint8_t* src = source_.NextRow(rgba_.data());
      for (size_t x = 0; x < width_; ++x) std::memcpy(dst + x * 3, src + x * 4, 3);
      return dst;
    }
    const uint8_t* row = source_.NextRow(dst);
    if (inPlace && row != dst) std::memcpy(dst, row, rowBytes);
    return row;
  }

 private:
  RowSource& source_;
  const bool withAlpha_;
  const size_t width_;
  std::vector<uint8_t> rgba_;
};

// Both encoders fed with upright rows as they come: the full-size copy's encoder and the
// thumbnail's resampler. Never a whole picture at 8 bytes a pixel beyond what a reader
// decoded whole, and only at 3 when the orientation needs the bottom or the last column first.
class RowFeed {
 public:
  // libjpeg refuses more than 65500 pixels a side: then only the thumbnail is written,
  // and Refused() says why.
  RowFeed(int32_t uw, int32_t uh, const ThumbnailRect& rect, ByteSpan iccProfile, RowFormat format,
          const ConversionContext& limits)
      : format_(format), limits_(limits) {
    try {
      full_.emplace(uw, uh, kFullSizeQuality, iccProfile, limits.buffers ? &limits.buffers->fullSizeStream : nullptr);
    } catch (const PictureError& e) {
      refused_ = std::string("JPEG encoder: ") + e.what();
    }
    if (rect.w >= 1 && rect.h >= 1) thumb_.emplace(uw, uh, rect.w, rect.h);
    if (format_ == RowFormat::kRgba16) packed_.resize(static_cast<size_t>(uw) * 3);
  }

  // Every stored row of `source` (`width` x `height` as stored), turned upright.
  void Run(FeedRows& source, int64_t width, int64_t height, const OrientationMap& upright) {
    if (FeedRows::PixelBytes(format_) == 8) Run<8>(source, width, height, upright);
    else Run<3>(source, width, height, upright);
  }

  // The working thumbnail is black outside the drawn rectangle; only the high
  // bytes of the colour channels reach the file. `rgb` is its packed rows.
  std::string EncodeThumbnail(const ThumbnailRect& rect, ByteSpan iccProfile, std::vector<uint8_t>& rgb) {
    constexpr size_t kRow = static_cast<size_t>(kThumbnailSide) * 3;
    std::fill(rgb.begin(), rgb.end(), 0);
    if (thumb_) {
      for (int32_t dy = 0; dy < rect.h; ++dy) {
        const uint16_t* src = thumb_->Row(dy);
        uint8_t* dst = &rgb[static_cast<size_t>(rect.y + dy) * kRow + static_cast<size_t>(rect.x) * 3];
        for (int32_t dx = 0; dx < rect.w; ++dx)
          for (int c = 0; c < 3; ++c) dst[dx * 3 + c] = static_cast<uint8_t>(src[dx * 4 + c] >> 8);
      }
    }
    JpegEncoder encoder(kThumbnailSide, kThumbnailSide, kThumbnailQuality, iccProfile);
    for (int y = 0; y < kThumbnailSide; ++y) encoder.WriteRow(&rgb[static_cast<size_t>(y) * kRow]);
    return std::string(encoder.Finish());
  }

  // The full-size stream, or none when the encoder refused the size.
  std::optional<std::string_view> FullSize() {
    if (!full_) return std::nullopt;
    return full_->Finish();
  }
  const std::string& Refused() const { return refused_; }

 private:
  template <size_t kPixel>
  void Run(FeedRows& source, int64_t width, int64_t height, const OrientationMap& upright) {
    if (upright.KeepsRowOrder()) Stream<kPixel>(source, width, height, upright);
    else Hold<kPixel>(source, width, height, upright);
  }

  // The encoder and resampler only throw for lack of memory here.
  void Push(const uint8_t* row) {
    switch (format_) {
      case RowFormat::kRgb8:
        if (full_) full_->WriteRow(row);
        if (thumb_) thumb_->PushRowRgb8(row);
        return;
      case RowFormat::kRgb8As257:
      case RowFormat::kRgba8As257:
        if (full_) full_->WriteRow(row);
        if (thumb_) thumb_->PushRowRgb8As257(row);
        return;
      case RowFormat::kRgba16: {
        const auto* rgba = reinterpret_cast<const uint16_t*>(row);
        if (full_) {
          const size_t w = packed_.size() / 3;
          for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < 3; ++c) packed_[x * 3 + c] = static_cast<uint8_t>(rgba[x * 4 + c] >> 8);
          full_->WriteRow(packed_.data());
        }
        if (thumb_) thumb_->PushRow(rgba);
        return;
      }
    }
  }

  // Orientations 1 and 2: each row goes on as it is decoded, mirrored for 2.
  template <size_t kPixel>
  void Stream(FeedRows& source, int64_t width, int64_t height, const OrientationMap& upright) {
    const size_t rowBytes = static_cast<size_t>(width) * kPixel;
    const bool mirror = upright.alongRow != 1;
    RowBuffer rows(rowBytes, mirror ? 2 : 1);  // the row fed, and the stored one to mirror
    for (int64_t r = 0; r < height; ++r) {
      if (!mirror) {
        Push(source.Next(rows.Row(0), false, rowBytes));
      } else {
        const uint8_t* stored = source.Next(rows.Row(1), false, rowBytes);
        Scatter<kPixel>(stored, width, rows.Row(0), upright.At(0, 0), upright.alongRow);
        Push(rows.Row(0));
      }
    }
  }

  // Orientations 3 to 8 need the bottom or the last column first: the upright
  // picture is held packed, then fed from the top.
  template <size_t kPixel>
  void Hold(FeedRows& source, int64_t w, int64_t h, const OrientationMap& upright) {
    const size_t rowBytes = static_cast<size_t>(w) * kPixel;
    // Every byte is written below before the picture is fed on, so a reused buffer is not cleared.
    UnclearedBytes own;
    UnclearedBytes& held = limits_.buffers ? limits_.buffers->upright : own;
    held.resize(static_cast<size_t>(upright.width * upright.height) * kPixel);
    if (!upright.swapsSides) {
      // Upright rows are decoded in place; only mirrored ones pass through a row.
      RowBuffer row(upright.alongRow == 1 ? 0 : rowBytes, 1);
      for (int64_t r = 0; r < h; ++r) {
        if (upright.alongRow == 1) {
          source.Next(&held[static_cast<size_t>(upright.At(0, r)) * kPixel], true, rowBytes);
        } else {  // turned half round, so also mirrored
          const uint8_t* stored = source.Next(row.Row(0), false, rowBytes);
          Scatter<kPixel>(stored, w, held.data(), upright.At(0, r), upright.alongRow);
        }
      }
    } else {
      // Stored rows become upright columns. A strip of stored rows at a time, so
      // each upright row receives a run of pixels rather than one.
      RowBuffer strip(rowBytes, static_cast<size_t>(kStrip));
      const auto stride = static_cast<int64_t>(strip.Stride());
      for (int64_t r0 = 0; r0 < h; r0 += kStrip) {
        const int64_t rows = std::min(kStrip, h - r0);
        for (int64_t j = 0; j < rows; ++j) source.Next(strip.Row(static_cast<size_t>(j)), true, rowBytes);
        for (int64_t c = 0; c < w; ++c) {
          const uint8_t* src = strip.Row(0) + c * static_cast<int64_t>(kPixel);
          int64_t at = upright.At(c, r0);
          for (int64_t j = 0; j < rows; ++j, at += upright.downRows)
            std::memcpy(&held[static_cast<size_t>(at) * kPixel], src + j * stride, kPixel);
        }
      }
    }
    for (int64_t y = 0; y < upright.height; ++y) Push(&held[static_cast<size_t>(y * upright.width) * kPixel]);
  }

  // A stored row of `w` pixels into a packed upright picture: its first pixel to index
  // `at`, each next one `step` pixels on.
  template <size_t kPixel>
  static void Scatter(const uint8_t* row, int64_t w, uint8_t* upright, int64_t at, int64_t step) {
    for (int64_t c = 0; c < w; ++c, at += step) std::memcpy(upright + at * static_cast<int64_t>(kPixel), row + c * static_cast<int64_t>(kPixel), kPixel);
  }

  const RowFormat format_;
  const ConversionContext& limits_;
  std::string refused_;
  std::optional<JpegEncoder> full_;
  std::optional<StreamingResampler> thumb_;
  std::vector<uint8_t> packed_;  // a 16-bit row's high bytes for the full-size encoder
};

// What the feed holds beyond the encoders: the upright picture when the orientation needs
// it whole, and a row or two, or a strip of stored rows for the orientations that swap sides.
uint64_t FeedBytes(const PictureHeader& h, const OrientationMap& upright) {
  const uint64_t held = upright.KeepsRowOrder()
                            ? 0
                            : static_cast<uint64_t>(upright.width) * static_cast<uint64_t>(upright.height) *
                                  FeedRows::PixelBytes(h.format);
  return held + static_cast<uint64_t>(h.width) * 3 * (upright.swapsSides ? kStrip : upright.alongRow < 0 ? 2 : 1);
}

struct Outcome {
  enum Kind { kWritten, kFailed, kRefused } kind;
  std::string reason;  // why not; or the damage of a file written
};

// The one way from an opened picture to both files, whatever read it: placed upright in
// the thumbnail, held to the limit and charged from its header, its rows fed to the
// full-size encoder and the thumbnail's resampler as they come, both files written.
// Rows that fail to decode as they are read are the reader's refusal (kRefused).
Outcome Convert(OpenedPicture& opened, const PictureFile& file, const OutputPaths& out,
                std::vector<uint8_t>& thumbnailRows, const ConversionContext& limits) {
  const PictureHeader& h = opened.header;
  if (!h.decodesAsRead && file.damaged()) return {Outcome::kFailed, kShortened};  // decoded from zeros where the file was cut
  const OrientationMap upright = MapOrientation(h.orientation, h.width, h.height);
  const auto uw = static_cast<int32_t>(upright.width), uh = static_cast<int32_t>(upright.height);
  const std::optional<ThumbnailRect> rect = PlaceInThumbnail(uw, uh);
  if (!rect) return {Outcome::kFailed, "the picture has no pixels (0 x 0)"};
  const size_t icc = h.iccProfile.size();
  const uint64_t bytes = ConvertingBytes(uw, uh, icc);
  if (bytes > limits.maxBytes) return {Outcome::kFailed, TooLarge(bytes)};
  if (limits.ticket) limits.ticket->Charge(h.decoderBytes + EncoderBytes(uw, uh, icc) + FeedBytes(h, upright));

  RowFeed feed(uw, uh, *rect, h.iccProfile, h.format, limits);
  FeedRows rows(*opened.rows, h.format, h.width);
  try {
    opened.rows->Start();
    feed.Run(rows, h.width, h.height, upright);
  } catch (const PictureError& e) {
    if (!h.decodesAsRead) throw;
    return {Outcome::kRefused, h.errorContext + e.what()};
  } catch (const std::bad_alloc&) {
    if (!h.decodesAsRead) throw;
    return {Outcome::kRefused, h.errorContext + "out of memory"};
  }

  // A file read as its rows were decoded may have been shortened meanwhile: then nothing
  // is left behind.
  const std::string thumbnail = feed.EncodeThumbnail(*rect, h.iccProfile, thumbnailRows);
  if (h.decodesAsRead && file.damaged()) return {Outcome::kFailed, kShortened};
  WriteFileAtomically(out.thumbnail, thumbnail);
  const std::optional<std::string_view> full = feed.FullSize();
  if (!full) return {Outcome::kFailed, feed.Refused()};
  WriteFileAtomically(out.fullSize, *full);
  return {Outcome::kWritten, DamageOf(opened)};
}

// Runs one conversion: whatever goes wrong with the picture becomes its failed result,
// while a fault of the output folder itself escapes and ends the build.
template <class Run>
ConvertResult Guarded(Run&& run) {
  try {
    return run();
  } catch (const WriteError& e) {
    if (e.FolderFault()) throw;
    return Failed(e.what());
  } catch (const std::bad_alloc&) {
    return Failed("out of memory");
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

}  // namespace

ConvertResult ConvertPicture(std::string_view path, const std::string& OutDir, std::string_view stem,
                             const ConversionContext& limits) {
  // The working thumbnail's rows. Lack of memory for them is not a picture's fault, so it
  // is left to escape.
  std::vector<uint8_t> thumbnailRows(static_cast<size_t>(kThumbnailSide) * kThumbnailSide * 3);
  if (HoldsNul(path)) return Failed("the path holds a NUL byte");
  if (HoldsNul(OutDir) || HoldsNul(stem)) return Failed("an output file name holds a NUL byte");
  return Guarded([&]() -> ConvertResult {
    // A format decoded in a process of its own leaves its file unread here.
    const PictureFile file = ReadPictureFile(path);
    // Named once there is a picture to write: a path that names no file (a name of
    // megabytes cannot) costs no copies of its stem.
    const OutputPaths out = PathsFor(OutDir, stem);
    const std::string name(path);
    Refusals refusals(name);
    bool tried = false;
    ConvertResult result;
    const bool used = OpenWithReaders(
        name, {file.bytes(), file.descriptor()}, limits,
        [&](const PictureFormat& f, OpenedPicture& opened) {
          Outcome outcome = Convert(opened, file, out, thumbnailRows, limits);
          if (outcome.kind == Outcome::kRefused) throw ReaderRefusal(outcome.reason);
          const bool written = outcome.kind == Outcome::kWritten;
          result = {written, std::move(outcome.reason), written ? DecoderIdentity(f, opened.route) : std::string()};
        },
        [&](const PictureFormat& f, const std::string& why) {
          tried = true;
          refusals.Add(f, why);
        });
    if (used) return result;
    if (!tried && FormatForFileName(name)) return Failed(NoReaderReason(name, file.bytes()));
    return Failed(file.size() == 0 ? "the file is empty" : refusals.Reason());
  });
}

std::string ConverterSettings() {
  // Rules revision 2: embedded RGB colour profiles carried into both outputs.
  return "thumbnail " + std::to_string(kThumbnailSide) + " q" + std::to_string(kThumbnailQuality) + ", full size q" +
         std::to_string(kFullSizeQuality) + ", rules 2 (colour profiles)";
}

}  // namespace keldora
