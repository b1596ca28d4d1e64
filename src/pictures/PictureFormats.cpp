#include "pictures/PictureFormats.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pictures/Readers.h"

namespace keldora {

const std::vector<PictureFormat>& PictureFormats() {
  // Order matters: recognition by content walks this table from the end.
  static const std::vector<PictureFormat> table = {
      {"BMP", {"bmp"}, CheckBmp, DecodeBmp},
      {"PNG", {"png"}, CheckPng, DecodePng},
      {"TIFF", {"tif", "tiff"}, CheckTiff, DecodeTiff},
      {"Netpbm", {"pnm", "pgm", "pbm", "ppm"}, CheckPnm, DecodePnm},
      {"JPEG", {"jpg", "jpeg"}, CheckJpeg, DecodeJpeg},
      {"GIF", {"gif"}, CheckGif, DecodeGif},
      {"PCX", {"pcx"}, CheckPcx, DecodePcx},
      {"PSD", {"psd"}, CheckPsd, DecodePsd},
      {"PDD", {"pdd"}, CheckPsd, DecodePsd},
      {"TARGA", {"tga"}, CheckTga, DecodeTga},
      {"XPM", {"xpm"}, CheckXpm, DecodeXpm},
      {"XWD", {"xwd"}, CheckXwd, DecodeXwd},
  };
  return table;
}

namespace {

// The text after the last dot, if that dot follows the last separator; A to Z lowered.
std::string Extension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  size_t sep = path.find_last_of("/\\:");
  if (sep != std::string_view::npos && sep > dot) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

}  // namespace

std::vector<uint8_t> ReadPictureFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PictureError("cannot open " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw PictureError("not a regular file: " + path);
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    throw PictureError("out of memory reading " + path);
  }
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PictureError("read error on " + path);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

const PictureFormat* FormatForFileName(std::string_view path) {
  std::string ext = Extension(path);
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
  for (const PictureFormat* f : CandidateReaders(path, bytes)) {
    try {
      Picture candidate;
      f->decode(bytes, candidate, limits);
      out = std::move(candidate);
      return;
    } catch (const PictureError&) {
      // Accepted but could not decode: the next reader may do better.
    }
  }
  throw PictureError("no reader decodes " + std::string(path));
}

void LoadPicture(const std::string& path, Picture& out, const PictureLimits& limits) {
  const std::vector<uint8_t> data = ReadPictureFile(path);
  DecodePictureBytes(path, ByteSpan(data), out, limits);
}

}  // namespace keldora
