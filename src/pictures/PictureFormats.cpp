/*
 * Lists the formats the converter reads and chooses readers for a file: by its extension when that
 * names a known format, otherwise by walking the table from the end and asking each format's
 * check. The chosen readers are tried in turn by OpenWithReaders, with refusals reported and
 * skipped. DecoderIdentity and DecoderIsCurrent turn each format's library version into the text
 * the build record keeps, and test a recorded text against the current program.
 */
#include "pictures/PictureFormats.h"

#include "pictures/readers/ReadVideo.h"
#include "pictures/readers/Readers.h"

namespace keldora {

// Built once on first call and shared. Walking from the end, Video and RAW are met first but
// always skipped by content, so the formats with signatures are tried from JPEG XL back to BMP.
const std::vector<PictureFormat>& PictureFormats() {
  // Order matters: recognition by content walks this table from the end.
  static const std::vector<PictureFormat> table = {
      {.name = "BMP", .id = "bmp", .extensions = {"bmp"}, .check = CheckBmp, .open = OpenBmp},
      {.name = "PNG", .id = "png", .extensions = {"png"}, .check = CheckPng, .open = OpenPng},
      {.name = "TIFF", .id = "tiff", .extensions = {"tif", "tiff"}, .check = CheckTiff, .open = OpenTiff},
      {.name = "Netpbm", .id = "pnm", .extensions = {"pnm", "pgm", "pbm", "ppm"}, .check = CheckPnm, .open = OpenPnm},
      {.name = "JPEG", .id = "jpeg", .extensions = {"jpg", "jpeg"}, .check = CheckJpeg, .open = OpenJpeg},
      {.name = "GIF", .id = "gif", .extensions = {"gif"}, .check = CheckGif, .open = OpenGif},
      {.name = "PCX", .id = "pcx", .extensions = {"pcx"}, .check = CheckPcx, .open = OpenPcx},
      {.name = "PSD", .id = "psd", .extensions = {"psd"}, .check = CheckPsd, .open = OpenPsd},
      {.name = "PDD", .id = "psd", .extensions = {"pdd"}, .check = CheckPsd, .open = OpenPsd},
      {.name = "TARGA", .id = "tga", .extensions = {"tga"}, .check = CheckTga, .open = OpenTga},
      {.name = "XPM", .id = "xpm", .extensions = {"xpm"}, .check = CheckXpm, .open = OpenXpm},
      {.name = "XWD", .id = "xwd", .extensions = {"xwd"}, .check = CheckXwd, .open = OpenXwd},
      {.name = "HEIF",
       .id = "heif",
       .extensions = {"heic", "heif", "hif", "avif"},
       .check = CheckHeif,
       .open = OpenHeif,
       .library = HeifLibrary},
      {.name = "WebP", .id = "webp", .extensions = {"webp"}, .check = CheckWebp, .open = OpenWebp, .library = WebpLibrary},
      {.name = "JPEG XL", .id = "jxl", .extensions = {"jxl"}, .check = CheckJxl, .open = OpenJxl, .library = JxlLibrary},
      // Camera RAW formats share no signature (many are TIFF inside): the extension decides.
      // LibRaw decodes them in a process of its own, so that its faults fail one picture.
      {.name = "RAW",
       .id = "raw",
       .extensions = {"3fr", "ari", "arw", "bay", "cr2", "cr3", "crw", "dcr", "dcs", "dng", "erf",
                      "fff", "iiq", "k25", "kdc", "mdc", "mef", "mos", "mrw", "nef", "nrw", "orf",
                      "pef", "ptx", "raf", "raw", "rw2", "rwl", "sr2", "srf", "srw", "x3f"},
       .check = CheckRaw,
       .open = OpenRaw,
       .library = RawLibrary,
       .byExtensionOnly = true,
       .descriptorOnly = true},
      // Containers of many kinds, some without a signature: the extension decides. The
      // reader reads the open file as FFmpeg asks, and the poster frame is the picture.
      {.name = "Video",
       .id = "video",
       .extensions = {"3g2", "3gp", "avi", "m2ts", "m4v", "mkv", "mov", "mp4", "mpeg", "mpg", "mts", "webm", "wmv"},
       .check = CheckVideo,
       .open = OpenVideo,
       .library = VideoLibraryVersion,
       .byExtensionOnly = true,
       .descriptorOnly = true,
       .keepsClip = true},
  };
  return table;
}

std::string FileExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A dot inside a folder name does not count: for "a.b/c" the separator follows the dot, so there
  // is no extension.
  size_t sep = path.find_last_of("/\\:");
  if (sep != std::string_view::npos && sep > dot) return {};
  std::string ext(path.substr(dot + 1));
  // Only ASCII letters are lowered: "Photo.JPG" gives "jpg".
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

std::string DecoderIdentity(const PictureFormat& format, const std::string& route) {
  if (!format.library) return std::string();
  // For example "RAW " plus the library text, and ", developed" when a route is given.
  return std::string(format.name) + " " + format.library() + (route.empty() ? "" : ", " + route);
}

bool DecoderIsCurrent(std::string_view recorded, const std::vector<std::string>& identities) {
  // An empty record means a format with no library of its own, which never goes stale.
  if (recorded.empty()) return true;
  for (const std::string& id : identities)
    if (recorded == id || (recorded.starts_with(id) && recorded.substr(id.size()).starts_with(", "))) return true;
  return false;
}

std::vector<std::string> DecoderIdentities() {
  std::vector<std::string> ids;
  for (const PictureFormat& f : PictureFormats())
    if (f.library) ids.push_back(DecoderIdentity(f));
  return ids;
}

const PictureFormat* FormatForFileName(std::string_view path) {
  std::string ext = FileExtension(path);
  if (ext.empty()) return nullptr;
  for (const auto& f : PictureFormats())
    for (auto e : f.extensions)
      if (e == ext) return &f;
  return nullptr;
}

bool TakesAnyContent(const PictureFormat& f) { return f.check(ByteSpan{}); }

const PictureFormat* FormatByContent(ByteSpan bytes) {
  const auto& table = PictureFormats();
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    if (it->byExtensionOnly || TakesAnyContent(*it) || !it->check(bytes)) continue;
    for (const PictureFormat& first : table)
      if (first.check == it->check) return &first;
  }
  return nullptr;
}

std::vector<const PictureFormat*> CandidateReaders(std::string_view path, ByteSpan bytes) {
  std::vector<const PictureFormat*> readers;
  if (const PictureFormat* f = FormatForFileName(path)) {
    // A known extension never falls back to content: if its own check fails, the result is empty.
    if (f->check(bytes)) readers.push_back(f);
    return readers;
  }
  const auto& table = PictureFormats();
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (!it->byExtensionOnly && it->check(bytes)) readers.push_back(&*it);
  return readers;
}

PictureFile ReadPictureFile(std::string_view path) {
  const PictureFormat* named = FormatForFileName(path);
  // RAW and video files are opened without reading their bytes.
  return PictureFile::Open(path, named && named->descriptorOnly ? PictureFile::Take::kDescriptorOnly
                                                                : PictureFile::Take::kBytes);
}

bool OpenWithReaders(std::string_view path, const ReaderInput& input, const ConversionContext& limits,
                     const std::function<void(const PictureFormat&, OpenedPicture&)>& use,
                     const std::function<void(const PictureFormat&, const std::string&)>& refused) {
  for (const PictureFormat* f : CandidateReaders(path, input.bytes)) {
    // Accepted but could not decode: the next reader may do better.
    OpenedPicture opened;
    try {
      opened = f->open(input, limits);
    } catch (const PictureError& e) {
      refused(*f, e.what());
      continue;
    }
    // The result of `use` is checked separately: only ReaderRefusal counts as a refusal. Any other
    // error from `use`, including a plain PictureError, propagates and ends the search.
    try {
      use(*f, opened);
      return true;
    } catch (const ReaderRefusal& e) {
      refused(*f, e.what());
    }
  }
  // Reached when there were no candidates or every one refused.
  return false;
}

}  // namespace keldora
