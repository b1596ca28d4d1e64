#include "pictures/PictureFormats.h"

#include "pictures/RawDecoder.h"
#include "pictures/readers/Readers.h"

namespace keldora {

const std::vector<PictureFormat>& PictureFormats() {
  // Order matters: recognition by content walks this table from the end.
  static const std::vector<PictureFormat> table = {
      {.name = "BMP", .id = "bmp", .extensions = {"bmp"}, .check = CheckBmp, .decode = DecodeBmp},
      {.name = "PNG", .id = "png", .extensions = {"png"}, .check = CheckPng, .decode = DecodePng},
      {.name = "TIFF", .id = "tiff", .extensions = {"tif", "tiff"}, .check = CheckTiff, .decode = DecodeTiff},
      {.name = "Netpbm",
       .id = "pnm",
       .extensions = {"pnm", "pgm", "pbm", "ppm"},
       .check = CheckPnm,
       .decode = DecodePnm},
      {.name = "JPEG",
       .id = "jpeg",
       .extensions = {"jpg", "jpeg"},
       .check = CheckJpeg,
       .decode = DecodeJpeg,
       .streamsRows = true},
      {.name = "GIF", .id = "gif", .extensions = {"gif"}, .check = CheckGif, .decode = DecodeGif},
      {.name = "PCX", .id = "pcx", .extensions = {"pcx"}, .check = CheckPcx, .decode = DecodePcx},
      {.name = "PSD", .id = "psd", .extensions = {"psd"}, .check = CheckPsd, .decode = DecodePsd},
      {.name = "PDD", .id = "psd", .extensions = {"pdd"}, .check = CheckPsd, .decode = DecodePsd},
      {.name = "TARGA", .id = "tga", .extensions = {"tga"}, .check = CheckTga, .decode = DecodeTga},
      {.name = "XPM", .id = "xpm", .extensions = {"xpm"}, .check = CheckXpm, .decode = DecodeXpm},
      {.name = "XWD", .id = "xwd", .extensions = {"xwd"}, .check = CheckXwd, .decode = DecodeXwd},
      {.name = "HEIF",
       .id = "heif",
       .extensions = {"heic", "heif", "hif", "avif"},
       .check = CheckHeif,
       .decode = DecodeHeif,
       .library = HeifLibraryVersion,
       .decodeOrRows8 = DecodeHeifOrRows8},
      {.name = "WebP",
       .id = "webp",
       .extensions = {"webp"},
       .check = CheckWebp,
       .decode = DecodeWebp,
       .library = WebpLibrary,
       .decodeOrRows8 = DecodeWebpOrRows8},
      {.name = "JPEG XL",
       .id = "jxl",
       .extensions = {"jxl"},
       .check = CheckJxl,
       .decode = DecodeJxl,
       .library = JxlLibrary,
       .decodeOrInnerJpeg = DecodeJxlOrInnerJpeg},
      // Camera RAW formats share no signature (many are TIFF inside): the extension decides.
      // LibRaw decodes them in a process of its own, so that its faults fail one picture.
      {.name = "RAW",
       .id = "raw",
       .extensions = {"3fr", "ari", "arw", "bay", "cr2", "cr3", "crw", "dcr", "dcs", "dng", "erf",
                      "fff", "iiq", "k25", "kdc", "mdc", "mef", "mos", "mrw", "nef", "nrw", "orf",
                      "pef", "ptx", "raf", "raw", "rw2", "rwl", "sr2", "srf", "srw", "x3f"},
       .check = CheckRaw,
       .decode = DecodeRawInHelper,
       .library = RawLibraryVersion,
       .byExtensionOnly = true,
       .decodeOrInnerJpeg = DecodeRawOrPreviewInHelper,
       .decodeFileOrInnerJpeg = DecodeRawFileOrPreviewInHelper},
  };
  return table;
}

std::string FileExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  size_t sep = path.find_last_of("/\\:");
  if (sep != std::string_view::npos && sep > dot) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

std::string DecoderIdentity(const PictureFormat& format, const std::string& route) {
  if (!format.library) return std::string();
  return std::string(format.name) + " " + format.library() + (route.empty() ? "" : ", " + route);
}

bool DecoderIsCurrent(std::string_view recorded, const std::vector<std::string>& identities) {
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
    if (f->check(bytes)) readers.push_back(f);
    return readers;
  }
  const auto& table = PictureFormats();
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (!it->byExtensionOnly && it->check(bytes)) readers.push_back(&*it);
  return readers;
}

namespace {

// The candidates tried in turn; `file`, when given, is what `bytes` were read from.
void DecodeCandidates(std::string_view path, ByteSpan bytes, const PictureFile* file, Picture& out,
                      const PictureLimits& limits, std::string* decoder) {
  std::string reasons;  // each reader's, named by its format
  for (const PictureFormat* f : CandidateReaders(path, bytes)) {
    try {
      Picture candidate;
      std::string made;
      std::optional<InnerJpeg> jpeg;
      if (file && f->decodeFileOrInnerJpeg) jpeg = f->decodeFileOrInnerJpeg(*file, candidate, limits, made);
      else if (f->decodeOrInnerJpeg) jpeg = f->decodeOrInnerJpeg(bytes, candidate, limits, made);
      else f->decode(bytes, candidate, limits);
      if (jpeg) DecodeJpegOriented(jpeg->bytes, jpeg->orientation, candidate, limits);
      out = std::move(candidate);
      if (decoder) *decoder = DecoderIdentity(*f, made);
      return;
    } catch (const PictureError& e) {
      // Accepted but could not decode: the next reader may do better.
      reasons += (reasons.empty() ? ": " : "; ") + std::string(f->name) + ": " + e.what();
    }
  }
  throw PictureError("no reader decodes " + std::string(path) + reasons);
}

}  // namespace

PictureFile ReadPictureFile(std::string_view path) {
  const PictureFormat* named = FormatForFileName(path);
  return PictureFile::Open(path, named && named->decodeFileOrInnerJpeg ? PictureFile::Take::kDescriptorOnly
                                                                       : PictureFile::Take::kBytes);
}

void DecodePictureBytes(std::string_view path, ByteSpan bytes, Picture& out, const PictureLimits& limits,
                        std::string* decoder) {
  DecodeCandidates(path, bytes, nullptr, out, limits, decoder);
}

void LoadPicture(const std::string& path, Picture& out, const PictureLimits& limits, std::string* decoder) {
  const PictureFile file = ReadPictureFile(path);
  DecodeCandidates(path, file.bytes(), &file, out, limits, decoder);
  if (file.damaged()) throw PictureError(path + " was shortened while it was read");
}

}  // namespace keldora
