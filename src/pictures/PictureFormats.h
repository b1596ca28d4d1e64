// The picture formats we read, in their registration order, and the loader that
// picks a reader by extension or, failing that, by content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ByteSpan.h"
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

// A decoded 8-bit picture a reader hands over as it lies in its decoder's memory, instead
// of widening it whole into a Picture: the converter feeds its rows to both encoders,
// each sample counting as v * 257 as in a Picture, so the outputs are the same bytes.
struct DecodedRows8 {
  int32_t width = 0, height = 0;  // as stored, before `orientation` is applied
  int channels = 3;               // red, green, blue, and alpha when 4 (which the outputs drop)
  size_t stride = 0;              // bytes from the start of one row to the next
  const uint8_t* pixels = nullptr;
  int orientation = 1;              // Exif orientation still to apply
  std::vector<uint8_t> iccProfile;  // as a Picture's
  std::shared_ptr<const void> owner;  // keeps `pixels`: the library's image or a buffer
};

struct PictureFormat {
  const char* name;
  // The reader's short name, lower case ("psd" for PSD and PDD): its fuzz target is
  // fuzz_<id> and its kept inputs lie in tests/regressions/<id>/.
  const char* id;
  std::vector<std::string_view> extensions;  // lower case, without the dot
  // Cheap look at the start of the content: could this be the format?
  bool (*check)(ByteSpan data);
  // Full decode into `out`; throws PictureError on damaged or unsupported data.
  void (*decode)(ByteSpan data, Picture& out, const PictureLimits& limits);
  // The converter may stream this format's rows straight into both encoders
  // instead of decoding the whole picture first.
  bool streamsRows = false;
  // The library that decodes this format and its version as loaded ("libheif 1.15.1"),
  // for formats read through one beyond those of the converter's identity; null for the
  // rest. The build record keeps it for each picture, so that an upgrade of the library
  // converts that format's pictures again and nothing else.
  std::string (*library)() = nullptr;
  // Recognised by its extension alone, never by content: `check` passes anything.
  bool byExtensionOnly = false;
  // For a format that may carry an InnerJpeg: returns it, or fills `out` as `decode`
  // would. Either way `route` names which of the two it was ("camera preview"), which
  // the build record keeps after the library. The converter streams such a JPEG as it
  // does a JPEG file.
  std::optional<InnerJpeg> (*decodeOrInnerJpeg)(ByteSpan data, Picture& out, const PictureLimits& limits,
                                                std::string& route) = nullptr;
  // For a format whose 8-bit pictures can be handed over as decoded: returns them, or
  // fills `out` as `decode` would (deeper samples, or colour work done on 16 bits).
  std::optional<DecodedRows8> (*decodeOrRows8)(ByteSpan data, Picture& out, const PictureLimits& limits) = nullptr;
  // For a format decoded in a process of its own (camera RAW): decodeOrInnerJpeg from the
  // open file, which that process reads by itself. Its files are opened without their
  // bytes being read here (PictureFile::Take::kDescriptorOnly).
  std::optional<InnerJpeg> (*decodeFileOrInnerJpeg)(const PictureFile& file, Picture& out,
                                                    const PictureLimits& limits, std::string& route) = nullptr;
};

// BMP, PNG, TIFF, Netpbm, JPEG, GIF, PCX, PSD, PDD, TARGA, XPM, XWD, HEIF (with AVIF), WebP, JPEG XL, then camera RAW.
const std::vector<PictureFormat>& PictureFormats();

// The text after the last dot, if that dot follows the last separator, with A to Z
// lowered; empty when there is none.
std::string FileExtension(std::string_view path);

// What the build record keeps of the reader that decoded a picture: its format's name and
// library ("HEIF libheif 1.15.1"), or empty for a format without a library of its own;
// then the route its decodeOrInnerJpeg took, if any ("RAW LibRaw 0.20.2, developed").
std::string DecoderIdentity(const PictureFormat& format, const std::string& route = {});
// The decoder identities of every format that has one, as this program is now.
std::vector<std::string> DecoderIdentities();
// Whether a picture whose record names `recorded` would be decoded alike now: no library,
// or one of `identities` (DecoderIdentities()), on any route.
bool DecoderIsCurrent(std::string_view recorded, const std::vector<std::string>& identities);

// The format a file name's extension selects, or null when it names none of ours.
const PictureFormat* FormatForFileName(std::string_view path);

// The file's bytes (every reader decodes from a buffer), or only the open file when the
// format its extension names is decoded from the file in another process; throws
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

// Decodes `bytes`, the content of the file `path`, with the first candidate reader that
// succeeds. Throws PictureError when none does, naming each candidate's format and why
// it refused. `decoder`, when given, receives the DecoderIdentity of the one that did.
void DecodePictureBytes(std::string_view path, ByteSpan bytes, Picture& out, const PictureLimits& limits,
                        std::string* decoder = nullptr);

// Reads the file at `path` (relative to the current folder) into `out`, as
// DecodePictureBytes does with its bytes (or the file itself, for decodeFileOrInnerJpeg).
// Throws PictureError on any failure.
void LoadPicture(const std::string& path, Picture& out, const PictureLimits& limits = PictureLimits::Default(),
                 std::string* decoder = nullptr);

}  // namespace keldora
