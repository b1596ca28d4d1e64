// One content check and one decoder per format; each pair lives in its own Read*.cpp.
#pragma once

#include "pictures/PictureFormats.h"

namespace keldora {

#define KELDORA_READER(Fmt)              \
  bool Check##Fmt(ByteSpan data);        \
  void Decode##Fmt(ByteSpan data, Picture& out, const PictureLimits& limits);

KELDORA_READER(Bmp)
KELDORA_READER(Png)
KELDORA_READER(Tiff)
KELDORA_READER(Pnm)
KELDORA_READER(Jpeg)
KELDORA_READER(Gif)
KELDORA_READER(Pcx)
KELDORA_READER(Psd)  // PSD and PDD share one reader
KELDORA_READER(Tga)
KELDORA_READER(Xpm)
KELDORA_READER(Xwd)
KELDORA_READER(Heif)  // HEIF and AVIF
KELDORA_READER(Webp)
KELDORA_READER(Jxl)
KELDORA_READER(Raw)   // passes any content: taken on its extension's word; decodes here

#undef KELDORA_READER

// The decoding libraries' names and versions, as loaded: part of the converter's identity.
std::string HeifLibraryVersion();
std::string WebpLibrary();
std::string JxlLibrary();

// A JPEG XL file: when it holds a JPEG recompressed losslessly and `jpeg` is given, that
// JPEG's bytes go to `jpeg` and the result is true; otherwise its first frame goes to
// `out`. Throws PictureError.
bool DecodeJxlOrJpeg(ByteSpan data, Picture& out, std::vector<uint8_t>* jpeg, const PictureLimits& limits);
// The same as the table's decodeOrInnerJpeg: the recompressed JPEG, turned by its own Exif.
std::optional<InnerJpeg> DecodeJxlOrInnerJpeg(ByteSpan data, Picture& out, const PictureLimits& limits,
                                              std::string& route);

// The table's decodeOrRows8: the first picture as decoded, 8 bits a sample.
std::optional<DecodedRows8> DecodeWebpOrRows8(ByteSpan data, Picture& out, const PictureLimits& limits);
std::optional<DecodedRows8> DecodeHeifOrRows8(ByteSpan data, Picture& out, const PictureLimits& limits);

// A JPEG decoded as DecodeJpeg does, turned upright by `orientation` instead of its own
// Exif one (0 keeps that).
void DecodeJpegOriented(ByteSpan data, int orientation, Picture& out, const PictureLimits& limits);

// A RAW file's camera preview when it is big enough, its development otherwise (then `out`),
// decoded here; DecodeRaw is the same with the preview decoded.
std::optional<InnerJpeg> DecodeRawOrPreview(ByteSpan data, Picture& out, const PictureLimits& limits,
                                            std::string& route);
// The same three decoded in a process of their own: the format table's.
void DecodeRawInHelper(ByteSpan data, Picture& out, const PictureLimits& limits);
std::optional<InnerJpeg> DecodeRawOrPreviewInHelper(ByteSpan data, Picture& out, const PictureLimits& limits,
                                                    std::string& route);
std::optional<InnerJpeg> DecodeRawFileOrPreviewInHelper(const PictureFile& file, Picture& out,
                                                        const PictureLimits& limits, std::string& route);

}  // namespace keldora
