// One content check and one opener per format; each pair lives in its own Read*.cpp.
#pragma once

#include "pictures/PictureFormats.h"

namespace keldora {

// A reader that decodes the whole picture into a Picture, opened as that picture.
template <void (*Decode)(ByteSpan, Picture&, const ConversionContext&)>
OpenedPicture OpenDecoded(const ReaderInput& input, const ConversionContext& limits) {
  Picture picture;
  Decode(input.bytes, picture, limits);
  return OpenedWhole(std::move(picture));
}

// Our own readers: Decode fills a Picture, upright.
#define KELDORA_READER(Fmt)                                                     \
  bool Check##Fmt(ByteSpan data);                                               \
  void Decode##Fmt(ByteSpan data, Picture& out, const ConversionContext& limits);   \
  inline OpenedPicture Open##Fmt(const ReaderInput& input, const ConversionContext& limits) { \
    return OpenDecoded<Decode##Fmt>(input, limits);                             \
  }
// Readers through a library: Open gives the header and the library's rows.
#define KELDORA_LIBRARY_READER(Fmt) \
  bool Check##Fmt(ByteSpan data);   \
  OpenedPicture Open##Fmt(const ReaderInput& input, const ConversionContext& limits);

KELDORA_READER(Bmp)
KELDORA_READER(Png)
KELDORA_READER(Tiff)
KELDORA_READER(Pnm)
KELDORA_LIBRARY_READER(Jpeg)
KELDORA_READER(Gif)
KELDORA_READER(Pcx)
KELDORA_READER(Psd)  // PSD and PDD share one reader
KELDORA_READER(Tga)
KELDORA_READER(Xpm)
KELDORA_READER(Xwd)
KELDORA_LIBRARY_READER(Heif)  // HEIF and AVIF
KELDORA_LIBRARY_READER(Webp)
KELDORA_LIBRARY_READER(Jxl)
KELDORA_LIBRARY_READER(Raw)  // passes any content: taken on its extension's word; decoded in its process
KELDORA_LIBRARY_READER(Video)  // passes any content as well; reads the open file itself (ReadVideo.h)

#undef KELDORA_READER
#undef KELDORA_LIBRARY_READER

// The decoding libraries' names and versions, as loaded: part of the converter's identity.
std::string HeifLibrary();
std::string WebpLibrary();
std::string JxlLibrary();
std::string RawLibrary();  // "LibRaw 0.20.2"

// A JPEG that a file carries, opened as a JPEG file is, turned by its carrier's
// orientation when it gives one; its errors read "its JPEG: ...".
OpenedPicture OpenInnerJpeg(InnerJpeg jpeg, const ConversionContext& limits);

// A camera RAW file decoded here rather than in its process (for the fuzz target, which
// the sanitizers must see inside, and for tests).
OpenedPicture OpenRawHere(const ReaderInput& input, const ConversionContext& limits);

}  // namespace keldora
