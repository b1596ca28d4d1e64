// Pictures a test decodes: from bytes it made (the span the readers take, and what one
// reader makes of them), or from a file as the converter finds its reader; and the
// whole-picture conversion the converter's bytes are held to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/ByteSpan.h"
#include "pictures/ConvertPicture.h"
#include "pictures/JpegEncoder.h"
#include "pictures/OpenedPicture.h"
#include "pictures/Picture.h"
#include "pictures/PictureFormats.h"
#include "pictures/Resample.h"
#include "pictures/ThumbnailGeometry.h"

namespace testsupport {

inline keldora::ByteSpan Span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

using Decoder = void (*)(keldora::ByteSpan, keldora::Picture&, const keldora::ConversionContext&);
using Opener = keldora::OpenedPicture (*)(const keldora::ReaderInput&, const keldora::ConversionContext&);

// Throws whatever the reader throws.
inline keldora::Picture Decode(const std::string& bytes, Decoder decode,
                               const keldora::ConversionContext& limits = keldora::ConversionContext::Default()) {
  keldora::Picture picture;
  decode(Span(bytes), picture, limits);
  return picture;
}

// One reader's opening of `bytes`, every row read into a Picture with its alpha.
inline keldora::Picture Decode(const std::string& bytes, Opener open,
                               const keldora::ConversionContext& limits = keldora::ConversionContext::Default()) {
  keldora::OpenedPicture opened = open({Span(bytes), -1, true}, limits);
  return keldora::ReadAllRows(opened, limits);
}

// `input`, the content of the file `path`, read whole by the first candidate reader that
// opens it and delivers its rows. Throws PictureError when none does, naming each
// candidate's format and why it refused. `decoder`, when given, receives the
// DecoderIdentity of the one that did.
inline void DecodeInput(std::string_view path, const keldora::ReaderInput& input, keldora::Picture& out,
                        const keldora::ConversionContext& limits, std::string* decoder) {
  std::string reasons;
  const bool used = keldora::OpenWithReaders(
      path, input, limits,
      [&](const keldora::PictureFormat& f, keldora::OpenedPicture& opened) {
        try {
          out = keldora::ReadAllRows(opened, limits);
        } catch (const keldora::PictureError& e) {
          throw keldora::ReaderRefusal(e.what());
        }
        if (decoder) *decoder = keldora::DecoderIdentity(f, opened.route);
      },
      [&](const keldora::PictureFormat& f, const std::string& why) {
        reasons += (reasons.empty() ? ": " : "; ") + std::string(f.name) + ": " + why;
      });
  if (!used) throw keldora::PictureError("no reader decodes " + std::string(path) + reasons);
}

inline void DecodePictureBytes(std::string_view path, keldora::ByteSpan bytes, keldora::Picture& out,
                               const keldora::ConversionContext& limits, std::string* decoder = nullptr) {
  DecodeInput(path, {bytes, -1, true}, out, limits, decoder);
}

// The file at `path` read whole, as DecodeInput reads its content.
inline void LoadPicture(const std::string& path, keldora::Picture& out,
                        const keldora::ConversionContext& limits = keldora::ConversionContext::Default(),
                        std::string* decoder = nullptr) {
  const keldora::PictureFile file = keldora::ReadPictureFile(path);
  DecodeInput(path, {file.bytes(), file.descriptor(), true}, out, limits, decoder);
  if (file.damaged()) throw keldora::PictureError(path + " was shortened while it was read");
}

// The two files drawn from the picture read whole (LoadPicture): the thumbnail resampled
// into a black 240 x 240 (DrawScaled), both encoded by SaveJpeg. The converter's files are
// held to these bytes. False when the picture does not load or the encoder refuses its
// size (the thumbnail is then written alone), or it is over the converter's bound.
inline bool ConvertWhole(const std::string& path, const std::string& outDir, std::string_view stem,
                         const keldora::ConversionContext& limits = keldora::ConversionContext::Default()) {
  using namespace keldora;
  Picture source;
  try {
    LoadPicture(path, source, limits);
  } catch (const PictureError&) {
    return false;
  }
  const std::optional<ThumbnailRect> rect = PlaceInThumbnail(source.width, source.height);
  if (!rect) return false;
  // The converter's bound for every picture: 8 bytes a pixel, a row and both encoders.
  const size_t icc = source.iccProfile.size();
  const uint64_t w = static_cast<uint64_t>(source.width), h = static_cast<uint64_t>(source.height);
  if (w * h * 8 + w * 3 + JpegEncoder::HeldBytes(source.width, source.height, icc) +
          JpegEncoder::HeldBytes(kThumbnailSide, kThumbnailSide, icc) + uint64_t{kThumbnailSide} * kThumbnailSide * 3 >
      limits.maxBytes)
    return false;
  Picture thumbnail;
  thumbnail.width = thumbnail.height = kThumbnailSide;
  thumbnail.pixels.assign(static_cast<size_t>(kThumbnailSide) * kThumbnailSide * 4, 0);
  DrawScaled(thumbnail, rect->x, rect->y, rect->w, rect->h, source);
  thumbnail.iccProfile = source.iccProfile;
  const std::string dir = outDir + "/";
  SaveJpeg(thumbnail, kThumbnailQuality, dir + "tmb_" + std::string(stem) + ".jpg");
  try {
    SaveJpeg(source, kFullSizeQuality, dir + std::string(stem) + ".jpg");
  } catch (const PictureError&) {
    return false;
  }
  return true;
}

}  // namespace testsupport
