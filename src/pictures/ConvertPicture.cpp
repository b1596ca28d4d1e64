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
#include "base/WriteError.h"
#include "pictures/ConvertBuffers.h"
#include "pictures/MemoryBudget.h"
#include "pictures/JpegDecoder.h"
#include "pictures/JpegEncoder.h"
#include "pictures/Orientation.h"
#include "pictures/PictureFormats.h"
#include "pictures/Resample.h"
#include "pictures/ThumbnailGeometry.h"

namespace keldora {

namespace {

constexpr int kThumbnailQuality = 65;
constexpr int kFullSizeQuality = 90;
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
  return {Concat({OutDir, "/tmb_", stem, ".jpg"}), Concat({OutDir, "/", stem, ".jpg"})};
}

// The working thumbnail, black and transparent. Lack of memory for it is not a
// picture's fault, so it is left to escape.
Picture BlankThumbnail() {
  Picture thumbnail;
  thumbnail.width = thumbnail.height = kThumbnailSide;
  thumbnail.pixels.assign(static_cast<size_t>(kThumbnailSide) * kThumbnailSide * 4, 0);
  return thumbnail;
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
// packed from it for the full-size encoder, and both encoders. Every route holds a picture
// to this limit, so that all of them refuse the same files.
uint64_t ConvertingBytes(int64_t w, int64_t h, size_t iccProfileSize) {
  return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 8 + static_cast<uint64_t>(w) * 3 +
         EncoderBytes(w, h, iccProfileSize);
}

// Any decoded picture: drawn into the working thumbnail, both files written. The encoders
// are charged and held to the limit with the picture before they take anything.
ConvertResult ConvertDecoded(const Picture& source, Picture& thumbnail, const OutputPaths& out,
                             const PictureLimits& limits) {
  const std::optional<ThumbnailRect> rect = PlaceInThumbnail(source.width, source.height);
  if (!rect) return Failed("the picture has no pixels (0 x 0)");
  const size_t icc = source.iccProfile.size();
  const uint64_t bytes = ConvertingBytes(source.width, source.height, icc);
  if (bytes > limits.maxBytes) return Failed(TooLarge(bytes));
  if (limits.ticket)
    limits.ticket->Charge(EncoderBytes(source.width, source.height, icc) + static_cast<uint64_t>(source.width) * 3);
  DrawScaled(thumbnail, rect->x, rect->y, rect->w, rect->h, source);
  thumbnail.iccProfile = source.iccProfile;  // the same colours as the picture's
  SaveJpeg(thumbnail, kThumbnailQuality, out.thumbnail);
  try {
    SaveJpeg(source, kFullSizeQuality, out.fullSize, limits.buffers ? &limits.buffers->fullSizeStream : nullptr);
  } catch (const PictureError& e) {
    return Failed(std::string("JPEG encoder: ") + e.what());
  }
  return {true, source.damage, {}};
}

// Rows for libjpeg to decode into, for reading straight after. libjpeg-turbo's colour
// conversion writes a row that starts on a 32-byte boundary with non-temporal stores,
// past the cache: the encoder and the resampler would then fetch it back from memory
// (a tenth more encoder time). Every row here starts 16 bytes past such a boundary.
class DecodedRows {
 public:
  DecodedRows(size_t rowBytes, size_t count)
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

// Both encoders fed with upright rows of packed 8-bit RGB as they come: the full-size
// copy's encoder and the thumbnail's resampler. Never a whole picture at 8 bytes a pixel,
// and only at 3 when the orientation needs the bottom or the last column first.
class RowFeed {
 public:
  // `as257`: samples count as v * 257, as a Picture holds 8-bit ones, rather than as a
  // JPEG's v * 256. libjpeg refuses more than 65500 pixels a side: then only the thumbnail
  // is written, and Refused() says why.
  RowFeed(int32_t uw, int32_t uh, const ThumbnailRect& rect, ByteSpan iccProfile, bool as257,
          const PictureLimits& limits)
      : as257_(as257), limits_(limits) {
    try {
      full_.emplace(uw, uh, kFullSizeQuality, iccProfile, limits.buffers ? &limits.buffers->fullSizeStream : nullptr);
    } catch (const PictureError& e) {
      refused_ = std::string("JPEG encoder: ") + e.what();
    }
    if (rect.w >= 1 && rect.h >= 1) thumb_.emplace(uw, uh, rect.w, rect.h);
  }

  // Every stored row of `source` (Width(), Height(), ReadRow(rgb)), turned upright.
  template <class Source>
  void Run(Source& source, const OrientationMap& upright) {
    if (upright.KeepsRowOrder()) Stream(source, upright);
    else Hold(source, upright);
  }

  // The working thumbnail is black outside the drawn rectangle; only the high
  // bytes of the colour channels reach the file.
  std::string EncodeThumbnail(const ThumbnailRect& rect, ByteSpan iccProfile) {
    constexpr size_t kRow = static_cast<size_t>(kThumbnailSide) * 3;
    std::vector<uint8_t> rgb(kRow * kThumbnailSide, 0);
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
  // Decoder errors arrive as PictureError from ReadRow; the encoder and resampler
  // only throw for lack of memory here.
  void Push(const uint8_t* rgb) {
    if (full_) full_->WriteRow(rgb);
    if (!thumb_) return;
    if (as257_) thumb_->PushRowRgb8As257(rgb);
    else thumb_->PushRowRgb8(rgb);
  }

  // Orientations 1 and 2: each row goes on as it is decoded, mirrored for 2.
  template <class Source>
  void Stream(Source& source, const OrientationMap& upright) {
    const size_t w = static_cast<size_t>(source.Width());
    const bool mirror = upright.alongRow != 1;
    DecodedRows rows(w * 3, mirror ? 2 : 1);  // the row fed, and the stored one to mirror
    uint8_t* row = rows.Row(0);
    for (int32_t r = 0; r < source.Height(); ++r) {
      if (!mirror) {
        source.ReadRow(row);
      } else {
        source.ReadRow(rows.Row(1));
        Scatter(rows.Row(1), source.Width(), row, upright.At(0, 0), upright.alongRow);
      }
      Push(row);
    }
  }

  // Orientations 3 to 8 need the bottom or the last column first: the upright
  // picture is held packed, then fed from the top.
  template <class Source>
  void Hold(Source& source, const OrientationMap& upright) {
    const int64_t w = source.Width(), h = source.Height();
    // Every byte is written below before the picture is fed on, so a reused buffer is not cleared.
    UnclearedBytes own;
    UnclearedBytes& held = limits_.buffers ? limits_.buffers->upright : own;
    held.resize(static_cast<size_t>(upright.width * upright.height * 3));
    if (!upright.swapsSides) {
      // Upright rows are decoded in place; only mirrored ones pass through a row.
      DecodedRows row(upright.alongRow == 1 ? 0 : static_cast<size_t>(w) * 3, 1);
      for (int64_t r = 0; r < h; ++r) {
        if (upright.alongRow == 1) {
          source.ReadRow(&held[static_cast<size_t>(upright.At(0, r) * 3)]);
        } else {  // turned half round, so also mirrored
          source.ReadRow(row.Row(0));
          Scatter(row.Row(0), w, held.data(), upright.At(0, r), upright.alongRow);
        }
      }
    } else {
      // Stored rows become upright columns. A strip of stored rows at a time, so
      // each upright row receives a run of pixels rather than one.
      DecodedRows strip(static_cast<size_t>(w) * 3, static_cast<size_t>(kStrip));
      const auto stride = static_cast<int64_t>(strip.Stride());
      for (int64_t r0 = 0; r0 < h; r0 += kStrip) {
        const int64_t rows = std::min(kStrip, h - r0);
        for (int64_t j = 0; j < rows; ++j) source.ReadRow(strip.Row(static_cast<size_t>(j)));
        for (int64_t c = 0; c < w; ++c) {
          const uint8_t* src = strip.Row(0) + c * 3;
          int64_t at = upright.At(c, r0);
          for (int64_t j = 0; j < rows; ++j, at += upright.downRows) std::memcpy(&held[at * 3], src + j * stride, 3);
        }
      }
    }
    for (int64_t y = 0; y < upright.height; ++y) Push(&held[static_cast<size_t>(y * upright.width * 3)]);
  }

  // A stored row of `w` pixels into a packed upright picture: its first pixel to index
  // `at`, each next one `step` pixels on.
  static void Scatter(const uint8_t* rgb, int64_t w, uint8_t* upright, int64_t at, int64_t step) {
    for (int64_t c = 0; c < w; ++c, at += step) std::memcpy(upright + at * 3, rgb + c * 3, 3);
  }

  const bool as257_;
  const PictureLimits& limits_;
  std::string refused_;
  std::optional<JpegEncoder> full_;
  std::optional<StreamingResampler> thumb_;
};

// What the feed holds beyond the encoders: a row or two, a strip of stored rows for
// the orientations that swap sides, or (JPEG's Hold) the upright picture charged by the
// caller with the rest of the whole-picture bytes.
uint64_t FeedRowBytes(int64_t storedWidth, const OrientationMap& upright) {
  return static_cast<uint64_t>(storedWidth) * 3 * (upright.swapsSides ? kStrip : upright.alongRow < 0 ? 2 : 1);
}

// The JPEG route: one decode feeds the full-size encoder and the thumbnail's
// resampler row by row, at 3 bytes a pixel and never a whole picture unless the
// Exif orientation needs one. It writes exactly the bytes ConvertDecoded would
// write for what DecodeJpeg delivers, and refuses what DecodeJpeg refuses.
struct JpegOutcome {
  enum Kind { kWritten, kFailed, kNotDecoded } kind;
  std::string reason;  // why not; or the damage of a file written
};

class JpegConversion {
 public:
  // `jpeg` is the file's bytes, or a JPEG the file carries (InnerJpeg) with the
  // orientation to use instead of its own.
  JpegConversion(const PictureFile& file, ByteSpan jpeg, int orientation, const PictureLimits& limits)
      : file_(file), data_(jpeg), orientation_(orientation), limits_(limits) {}

  JpegOutcome Run(const OutputPaths& out) {
    std::optional<JpegDecoder> decoder;
    try {
      decoder.emplace(data_);
    } catch (const PictureError& e) {
      return {JpegOutcome::kNotDecoded, e.what()};
    }
    if (orientation_) decoder->UseOrientation(orientation_);
    const int32_t w = decoder->Width(), h = decoder->Height();
    const OrientationMap upright = MapOrientation(decoder->Orientation(), w, h);
    const auto uw = static_cast<int32_t>(upright.width), uh = static_cast<int32_t>(upright.height);
    // The reader's limit is on its 8-bytes-per-pixel picture; keep refusing the same files.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(uw) * static_cast<unsigned __int128>(uh) * 8u;
    if (uw < 0 || uh < 0 || bytes > limits_.maxBytes)
      return {JpegOutcome::kNotDecoded, "picture too large for the memory limit"};
    // A turned picture is held whole, and libjpeg holds a multi-scan stream's coefficients;
    // both are charged before libjpeg or we allocate them, with the encoders' buffers and
    // the rows fed to them. A plain baseline stream needs only a few rows.
    // The limits are those of the whole-picture route, so that both refuse the same files:
    // the reader's (coefficients and upright copy), then ConvertDecoded's (the picture
    // with both encoders), which fails the picture rather than trying another reader.
    // What this route really holds is less than the latter, and it is what is charged.
    const size_t icc = decoder->IccProfile().size();
    if (decoder->WholePictureBytes() > limits_.maxBytes)
      return {JpegOutcome::kNotDecoded,
              "too large for the memory limit: " + std::to_string(decoder->WholePictureBytes()) + " bytes"};
    const uint64_t converting = ConvertingBytes(uw, uh, icc);
    if (converting > limits_.maxBytes) return {JpegOutcome::kFailed, TooLarge(converting)};
    const uint64_t held = decoder->WholePictureBytes() + EncoderBytes(uw, uh, icc) + FeedRowBytes(w, upright);
    if (limits_.ticket) limits_.ticket->Charge(held);
    const std::optional<ThumbnailRect> rect = PlaceInThumbnail(uw, uh);
    if (!rect) return {JpegOutcome::kFailed, "the picture has no pixels (0 x 0)"};

    RowFeed feed(uw, uh, *rect, decoder->IccProfile(), false, limits_);
    try {
      decoder->Start();
      feed.Run(*decoder, upright);
    } catch (const PictureError& e) {
      return {JpegOutcome::kNotDecoded, e.what()};
    } catch (const std::bad_alloc&) {
      return {JpegOutcome::kNotDecoded, "out of memory"};
    }

    // The thumbnail's encoder reads the profile from the file, the last read of it: a file
    // shortened by then leaves nothing behind.
    const std::string thumbnail = feed.EncodeThumbnail(*rect, decoder->IccProfile());
    if (file_.damaged()) return {JpegOutcome::kFailed, kShortened};
    WriteFileAtomically(out.thumbnail, thumbnail);
    const std::optional<std::string_view> full = feed.FullSize();
    if (!full) return {JpegOutcome::kFailed, feed.Refused()};
    WriteFileAtomically(out.fullSize, *full);
    return {JpegOutcome::kWritten, decoder->Damage()};
  }

 private:
  const PictureFile& file_;
  ByteSpan data_;
  int orientation_;
  const PictureLimits& limits_;
};

// A decoded 8-bit picture's stored rows, from the top, packed as RGB.
class Rows8Source {
 public:
  explicit Rows8Source(const DecodedRows8& rows) : rows_(rows) {}
  int32_t Width() const { return rows_.width; }
  int32_t Height() const { return rows_.height; }
  void ReadRow(uint8_t* rgb) {
    const uint8_t* src = rows_.pixels + next_++ * rows_.stride;
    const auto w = static_cast<size_t>(rows_.width);
    if (rows_.channels == 3) {
      std::memcpy(rgb, src, w * 3);
      return;
    }
    for (size_t x = 0; x < w; ++x, src += rows_.channels, rgb += 3) std::memcpy(rgb, src, 3);
  }

 private:
  const DecodedRows8& rows_;
  size_t next_ = 0;
};

// A picture a reader handed over as 8-bit rows: the same checks, the same limit and the
// same bytes as ConvertDecoded gives for that picture widened whole.
ConvertResult ConvertRows8(const DecodedRows8& rows, const OutputPaths& out, const PictureLimits& limits) {
  const OrientationMap upright = MapOrientation(rows.orientation, rows.width, rows.height);
  const auto uw = static_cast<int32_t>(upright.width), uh = static_cast<int32_t>(upright.height);
  const std::optional<ThumbnailRect> rect = PlaceInThumbnail(uw, uh);
  if (!rect) return Failed("the picture has no pixels (0 x 0)");
  const size_t icc = rows.iccProfile.size();
  const uint64_t bytes = ConvertingBytes(uw, uh, icc);
  if (bytes > limits.maxBytes) return Failed(TooLarge(bytes));
  const uint64_t held = upright.KeepsRowOrder() ? FeedRowBytes(rows.width, upright)
                                                : static_cast<uint64_t>(uw) * static_cast<uint64_t>(uh) * 3;
  if (limits.ticket) limits.ticket->Charge(EncoderBytes(uw, uh, icc) + held);
  RowFeed feed(uw, uh, *rect, rows.iccProfile, true, limits);
  Rows8Source source(rows);
  feed.Run(source, upright);
  WriteFileAtomically(out.thumbnail, feed.EncodeThumbnail(*rect, rows.iccProfile));
  const std::optional<std::string_view> full = feed.FullSize();
  if (!full) return Failed(feed.Refused());
  WriteFileAtomically(out.fullSize, *full);
  return {true, {}, {}};
}

// Runs one conversion: whatever goes wrong with the picture becomes its failed result,
// while a fault of the output folder itself escapes and ends the build.
template <class Convert>
ConvertResult Guarded(Convert&& convert) {
  try {
    return convert();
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

ConvertResult ConvertPicture(const TEntry& entry, const std::string& OutDir, std::string_view stem,
                             const PictureLimits& limits) {
  Picture thumbnail = BlankThumbnail();
  if (HoldsNul(entry.FileName)) return Failed("the path holds a NUL byte");
  if (HoldsNul(OutDir) || HoldsNul(stem)) return Failed("an output file name holds a NUL byte");
  return Guarded([&]() -> ConvertResult {
    // The readers are tried exactly as LoadPicture tries them; only where it comes to
    // a JPEG, the file's own or one it carries, does the streaming route take over.
    // A format decoded in a process of its own leaves its file unread here.
    const PictureFile file = ReadPictureFile(entry.FileName);
    // Named once there is a picture to write: a path that names no file (a name of
    // megabytes cannot) costs no copies of its stem.
    const OutputPaths out = PathsFor(OutDir, stem);
    const ByteSpan bytes = file.bytes();
    const std::string path(entry.FileName);
    const std::vector<const PictureFormat*> readers = CandidateReaders(path, bytes);
    if (readers.empty() && FormatForFileName(path)) return Failed(NoReaderReason(path, bytes));
    Refusals refusals(path);
    for (const PictureFormat* f : readers) {
      if (f->streamsRows) {
        JpegOutcome outcome = JpegConversion(file, bytes, 0, limits).Run(out);
        if (outcome.kind == JpegOutcome::kNotDecoded) {  // as a failed decode: the next reader may do better
          refusals.Add(*f, outcome.reason);
          continue;
        }
        return {outcome.kind == JpegOutcome::kWritten, std::move(outcome.reason), DecoderIdentity(*f)};
      }
      Picture source;
      std::string route;
      std::optional<DecodedRows8> rows8;
      try {
        if (f->decodeOrRows8) {
          rows8 = f->decodeOrRows8(bytes, source, limits);
        } else if (!f->decodeOrInnerJpeg) {
          f->decode(bytes, source, limits);
        } else if (std::optional<InnerJpeg> jpeg = f->decodeFileOrInnerJpeg
                                                       ? f->decodeFileOrInnerJpeg(file, source, limits, route)
                                                       : f->decodeOrInnerJpeg(bytes, source, limits, route)) {
          JpegOutcome outcome = JpegConversion(file, jpeg->bytes, jpeg->orientation, limits).Run(out);
          if (outcome.kind == JpegOutcome::kNotDecoded) {
            refusals.Add(*f, "its JPEG: " + outcome.reason);
            continue;
          }
          return {outcome.kind == JpegOutcome::kWritten, std::move(outcome.reason), DecoderIdentity(*f, route)};
        }
      } catch (const PictureError& e) {
        refusals.Add(*f, e.what());
        continue;
      }
      if (file.damaged()) return Failed(kShortened);  // decoded from zeros where the file was cut
      ConvertResult result = rows8 ? ConvertRows8(*rows8, out, limits) : ConvertDecoded(source, thumbnail, out, limits);
      if (result.written) result.decoder = DecoderIdentity(*f, route);
      return result;
    }
    return Failed(file.size() == 0 ? "the file is empty" : refusals.Reason());
  });
}

std::string ConverterSettings() {
  // Rules revision 2: embedded RGB colour profiles carried into both outputs.
  return "thumbnail " + std::to_string(kThumbnailSide) + " q" + std::to_string(kThumbnailQuality) + ", full size q" +
         std::to_string(kFullSizeQuality) + ", rules 2 (colour profiles)";
}

// The reference route for every format, JPEG included: the whole picture loaded, then drawn.
ConvertResult ConvertPictureGeneric(const TEntry& entry, const std::string& OutDir, std::string_view stem,
                                    const PictureLimits& limits) {
  Picture thumbnail = BlankThumbnail();
  if (HoldsNul(entry.FileName)) return Failed("the path holds a NUL byte");
  if (HoldsNul(OutDir) || HoldsNul(stem)) return Failed("an output file name holds a NUL byte");
  return Guarded([&]() -> ConvertResult {
    Picture source;
    std::string decoder;
    LoadPicture(std::string(entry.FileName), source, limits, &decoder);
    ConvertResult result = ConvertDecoded(source, thumbnail, PathsFor(OutDir, stem), limits);
    if (result.written) result.decoder = std::move(decoder);
    return result;
  });
}

}  // namespace keldora
