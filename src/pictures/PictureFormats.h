// The picture formats we read, in their registration order, and the loader that
// picks a reader by extension or, failing that, by content.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ByteSpan.h"
#include "pictures/OpenedPicture.h"
#include "pictures/Picture.h"
#include "pictures/PictureFile.h"

namespace keldora {

// A whole JPEG that a file of another format carries to be shown in its place, such as a
// camera's own rendering of its RAW file.
struct InnerJpeg {
  ByteSpan bytes;
  int orientation = 0;                // applied instead of the JPEG's own Exif one; 0 keeps that
  std::shared_ptr<const void> owner;  // keeps `bytes`: a buffer, or shared memory mapped

  // A JPEG in a buffer of its own.
  static InnerJpeg Holding(std::vector<uint8_t> jpeg, int orientation) {
    auto held = std::make_shared<const std::vector<uint8_t>>(std::move(jpeg));
    return {ByteSpan(*held), orientation, held};
  }
};

// What a reader opens: the file's bytes, and the open file, for a reader that has its
// own process read it.
struct ReaderInput {
  ByteSpan bytes;
  int descriptor = -1;
  // Alpha is dropped by the converter, so a reader may leave it undecoded; kept when true.
  bool keepAlpha = false;
};

struct PictureFormat {
  const char* name;
  // The reader's short name, lower case ("psd" for PSD and PDD): its fuzz target is
  // fuzz_<id> and its kept inputs lie in tests/regressions/<id>/.
  const char* id;
  std::vector<std::string_view> extensions;  // lower case, without the dot
  // Cheap look at the start of the content: could this be the format?
  bool (*check)(ByteSpan data);
  // Reads the header and readies the rows (see OpenedPicture.h); throws PictureError on
  // damaged or unsupported data, and for a picture beyond the reader's own limits.
  OpenedPicture (*open)(const ReaderInput& input, const ConversionContext& limits);
  // The library that decodes this format and its version as loaded ("libheif 1.15.1"),
  // for formats read through one beyond those of the converter's identity; null for the
  // rest. The build record keeps it for each picture, so that an upgrade of the library
  // converts that format's pictures again and nothing else.
  std::string (*library)() = nullptr;
  // Recognised by its extension alone, never by content: `check` passes anything.
  bool byExtensionOnly = false;
  // Read from the open file by its reader, not from a buffer: in a process of its own
  // (camera RAW), or by the reader itself as it goes (a video, never held whole). Its files
  // are opened without their bytes being read here.
  bool descriptorOnly = false;
  // The gallery offers the file itself beside the picture made of it (a video's clip).
  bool keepsClip = false;
};

// BMP, PNG, TIFF, Netpbm, JPEG, GIF, PCX, PSD, PDD, TARGA, XPM, XWD, HEIF (with AVIF), WebP, JPEG XL,
// camera RAW, then video clips.
const std::vector<PictureFormat>& PictureFormats();

// The text after the last dot, if that dot follows the last separator, with A to Z
// lowered; empty when there is none.
std::string FileExtension(std::string_view path);

// What the build record keeps of the reader that decoded a picture: its format's name and
// library ("HEIF libheif 1.15.1"), or empty for a format without a library of its own;
// then the route its open took, if any ("RAW LibRaw 0.20.2, developed").
std::string DecoderIdentity(const PictureFormat& format, const std::string& route = {});
// The JPEG codec that writes every picture's files and reads JPEG ones, as built against
// ("libjpeg-turbo 2001005 jpeglib 80"): part of the converter's identity.
std::string JpegCodecIdentity();
// The decoder identities of every format that has one, as this program is now.
std::vector<std::string> DecoderIdentities();
// Whether a picture whose record names `recorded` would be decoded alike now: no library,
// or one of `identities` (DecoderIdentities()), on any route.
bool DecoderIsCurrent(std::string_view recorded, const std::vector<std::string>& identities);

// The format a file name's extension selects, or null when it names none of ours.
const PictureFormat* FormatForFileName(std::string_view path);

// The file's bytes (most readers decode from a buffer), or only the open file when the
// format its extension names is read from the file by its reader or its process; throws
// PictureError for a missing file and for anything that is not a regular file.
PictureFile ReadPictureFile(std::string_view path);

// A format whose check passes even for no bytes at all has no signature: its check
// passing says nothing of what a file is.
bool TakesAnyContent(const PictureFormat& f);

// What the content says the bytes are: the first format, walking the table as recognition
// by content does, whose check passes, leaving out those taken by extension only and
// those without a signature; of formats that share one check, the first in the table
// (PSD, not PDD). Null when none passes.
const PictureFormat* FormatByContent(ByteSpan bytes);

// The readers that may decode `bytes` of the file `path`, in the order they are tried:
// the reader its extension names alone, if the content passes its check; for no known
// extension, every reader whose check passes, from the end of the table back, except
// those taken by extension only. The first that decodes without error wins.
std::vector<const PictureFormat*> CandidateReaders(std::string_view path, ByteSpan bytes);

// The candidate readers of `input`, the content of the file `path`, tried in turn: the
// first whose open succeeds goes to `use`. A reader refuses by throwing PictureError from
// its open, or `use` for it by throwing ReaderRefusal; `refused` hears each refusal with
// its format, and the next reader is tried. Returns whether a reader was used.
struct ReaderRefusal : PictureError {
  using PictureError::PictureError;
};
bool OpenWithReaders(std::string_view path, const ReaderInput& input, const ConversionContext& limits,
                     const std::function<void(const PictureFormat&, OpenedPicture&)>& use,
                     const std::function<void(const PictureFormat&, const std::string&)>& refused);

}  // namespace keldora
