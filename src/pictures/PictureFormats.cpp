#include "pictures/PictureFormats.h"

#include "pictures/readers/Readers.h"

namespace keldora {

const std::vector<PictureFormat>& PictureFormats() {
  // Order matters: recognition by content walks this table from the end.
  static const std::vector<PictureFormat> table = {
      {"BMP", {"bmp"}, CheckBmp, DecodeBmp},
      {"PNG", {"png"}, CheckPng, DecodePng},
      {"TIFF", {"tif", "tiff"}, CheckTiff, DecodeTiff},
      {"Netpbm", {"pnm", "pgm", "pbm", "ppm"}, CheckPnm, DecodePnm},
      {"JPEG", {"jpg", "jpeg"}, CheckJpeg, DecodeJpeg, true},
      {"GIF", {"gif"}, CheckGif, DecodeGif},
      {"PCX", {"pcx"}, CheckPcx, DecodePcx},
      {"PSD", {"psd"}, CheckPsd, DecodePsd},
      {"PDD", {"pdd"}, CheckPsd, DecodePsd},
      {"TARGA", {"tga"}, CheckTga, DecodeTga},
      {"XPM", {"xpm"}, CheckXpm, DecodeXpm},
      {"XWD", {"xwd"}, CheckXwd, DecodeXwd},
      {"HEIF", {"heic", "heif", "hif", "avif"}, CheckHeif, DecodeHeif, false, HeifLibraryVersion},
      {"WebP", {"webp"}, CheckWebp, DecodeWebp, false, WebpLibrary},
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

std::string DecoderIdentity(const PictureFormat& format) {
  return format.library ? std::string(format.name) + " " + format.library() : std::string();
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

std::vector<const PictureFormat*> CandidateReaders(std::string_view path, ByteSpan bytes) {
  std::vector<const PictureFormat*> readers;
  if (const PictureFormat* f = FormatForFileName(path)) {
    if (f->check(bytes)) readers.push_back(f);
    return readers;
  }
  const auto& table = PictureFormats();
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (it->check(bytes)) readers.push_back(&*it);
  return readers;
}

void DecodePictureBytes(std::string_view path, ByteSpan bytes, Picture& out, const PictureLimits& limits) {
  std::string reasons;  // each reader's, named by its format
  for (const PictureFormat* f : CandidateReaders(path, bytes)) {
    try {
      Picture candidate;
      f->decode(bytes, candidate, limits);
      out = std::move(candidate);
      return;
    } catch (const PictureError& e) {
      // Accepted but could not decode: the next reader may do better.
      reasons += (reasons.empty() ? ": " : "; ") + std::string(f->name) + ": " + e.what();
    }
  }
  throw PictureError("no reader decodes " + std::string(path) + reasons);
}

void LoadPicture(const std::string& path, Picture& out, const PictureLimits& limits) {
  const PictureFile file = ReadPictureFile(path);
  DecodePictureBytes(path, file.bytes(), out, limits);
  if (file.damaged()) throw PictureError(path + " was shortened while it was read");
}

}  // namespace keldora
