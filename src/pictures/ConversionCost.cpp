#include "pictures/ConversionCost.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileDescriptor.h"
#include "base/SystemPath.h"

namespace keldora {

namespace {

// Measured on photographs: a sequential JPEG takes about 1 unit a pixel (the resampling
// and the full-size encoder) and 16 a byte of its stream (the entropy decoding); a
// progressive one half as much again, for its passes over the coefficients held whole.
// PNG goes through the whole-picture route (16 bits a channel, inflated, resampled, packed):
// about 12 a pixel. Other files: 8 a byte, about what that route takes for a picture
// stored at 3 bytes a pixel.
constexpr uint64_t kJpegPerByte = 16;
constexpr uint64_t kPngPerPixel = 12;
constexpr uint64_t kOtherPerByte = 8;
// Segments looked at before the frame header; Exif, profiles and comments come first.
constexpr int kMaxJpegSegments = 64;

bool ReadAt(int fd, uint64_t at, uint8_t* into, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

uint32_t Big16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Big32(const uint8_t* p) { return Big16(p) << 16 | Big16(p + 2); }

// From the first frame header (SOFn); 0 when none is found.
uint64_t JpegCost(int fd, uint64_t bytes) {
  uint64_t at = 2;  // after SOI
  for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
    std::array<uint8_t, 9> m{};
    if (!ReadAt(fd, at, m.data(), m.size())) return 0;
    if (m[0] != 0xFF) return 0;
    const uint8_t code = m[1];
    if (code == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame) {
      const uint64_t height = Big16(&m[5]), width = Big16(&m[7]);
      const bool progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
      if (width == 0 || height == 0) return 0;
      const uint64_t sequential = width * height + kJpegPerByte * bytes;
      return progressive ? sequential + sequential / 2 : sequential;
    }
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (code == 0xD9 || code == 0xDA) return 0;  // data before any frame header
    at += 2 + Big16(&m[2]);
  }
  return 0;
}

uint64_t PngCost(int fd) {
  std::array<uint8_t, 24> h{};
  if (!ReadAt(fd, 0, h.data(), h.size())) return 0;
  static constexpr uint8_t kIhdr[] = {'I', 'H', 'D', 'R'};
  for (size_t i = 0; i < 4; ++i)
    if (h[12 + i] != kIhdr[i]) return 0;
  return static_cast<uint64_t>(Big32(&h[16])) * Big32(&h[20]) * kPngPerPixel;
}

}  // namespace

uint64_t ExpectedConversionCost(std::string_view path) {
  // Non-blocking, so a FIFO named as a picture cannot hold the build here.
  FileDescriptor file{::open(SystemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return 0;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const auto size = static_cast<uint64_t>(st.st_size);
  std::array<uint8_t, 8> magic{};
  if (!ReadAt(file.fd, 0, magic.data(), magic.size())) return size * kOtherPerByte;
  static constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint64_t cost = 0;
  if (magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    cost = JpegCost(file.fd, size);
  } else if (std::equal(magic.begin(), magic.end(), kPngSignature)) {
    cost = PngCost(file.fd);
  }
  return cost ? cost : size * kOtherPerByte;
}

}  // namespace keldora
