/*
 * Checks ICC colour profiles for the JPEG outputs and pulls them out of PNG iCCP chunks, the TIFF
 * directory libtiff has open, and PSD image resources. The PNG and TIFF paths end in the same
 * IsCarriedIccProfile check, so neither returns a profile the outputs cannot carry. PsdIccProfile
 * returns an unchecked view into the caller's bytes, which must outlive it.
 */
#include "pictures/IccProfile.h"

#include <algorithm>
#include <cstring>

#include <tiffio.h>
#include <zlib.h>

#include "base/ByteReader.h"

namespace keldora {

namespace {

uint32_t BigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Inflates a zlib stream, giving up once it passes `limit` bytes.
bool InflateAtMost(ByteSpan compressed, size_t limit, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  // One byte more than the limit lets an over-long stream show itself: filling limit + 1 bytes
  // makes produced exceed limit, so it fails instead of being cut short.
  out.resize(limit + 1);
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  inflateEnd(&z);
  if (status != Z_STREAM_END || produced > limit) return false;
  out.resize(produced);
  return true;
}

}  // namespace

bool IsCarriedIccProfile(ByteSpan profile) {
  if (profile.size() < 132 || profile.size() > kMaxCarriedIccProfile) return false;
  const uint8_t* p = profile.data();
  // Bytes 0 to 3 hold the declared size, big-endian.
  return BigEndian32(p) == profile.size() && std::memcmp(p + 36, "acsp", 4) == 0 && std::memcmp(p + 16, "RGB ", 4) == 0;
}

std::vector<uint8_t> CarriedIccProfile(ByteSpan profile) {
  if (!IsCarriedIccProfile(profile)) return {};
  return std::vector<uint8_t>(profile.begin(), profile.end());
}

std::vector<uint8_t> PngIccProfile(ByteSpan file) {
  size_t pos = 8;  // past the signature
  // Each chunk needs 12 bytes for length, type and CRC; testing pos <= size first keeps size - pos
  // from wrapping.
  while (pos <= file.size() && file.size() - pos >= 12) {
    const uint32_t length = BigEndian32(&file[pos]);
    const uint8_t* type = &file[pos + 4];
    // With the length bounded by what remains, the CRC read at pos + 8 + length stays inside the
    // file.
    if (length > file.size() - pos - 12) return {};
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return {};
    if (std::memcmp(type, "iCCP", 4) == 0) {
      const uint32_t crc = BigEndian32(&file[pos + 8 + length]);
      // The CRC covers the type and the data, so length + 4 bytes from the type.
      if (crc32(crc32(0, nullptr, 0), type, length + 4) != crc) return {};
      ByteSpan data = file.subspan(pos + 8, length);
      // A profile name of 1 to 79 bytes, its NUL, compression method 0, then the stream.
      const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data.data(), 0, std::min<size_t>(data.size(), 80)));
      // No NUL in the first 80 bytes means the name is too long; a NUL at the start means it is
      // empty.
      if (!nul || nul == data.data()) return {};
      const size_t at = static_cast<size_t>(nul - data.data()) + 1;
      if (at >= data.size() || data[at] != 0) return {};
      std::vector<uint8_t> profile;
      if (!InflateAtMost(data.subspan(at + 1), kMaxCarriedIccProfile, profile)) return {};
      if (!IsCarriedIccProfile(profile)) return {};
      return profile;
    }
    // Skips the length, type, data and CRC: an IHDR chunk (length 13) at 8 puts the next chunk at
    // 33.
    pos += 12 + static_cast<size_t>(length);
  }
  return {};
}

std::vector<uint8_t> TiffIccProfile(TIFF* tif) {
  uint32_t length = 0;
  void* data = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data) || !data) return {};
  return CarriedIccProfile(ByteSpan(static_cast<const uint8_t*>(data), length));
}

ByteSpan PsdIccProfile(ByteSpan resources) {
  constexpr unsigned kIccResource = 1039;
  try {
    ByteReader r(resources);
    while (r.Remaining() >= 12) {
      ByteSpan signature = r.Bytes(4);
      if (std::memcmp(signature.data(), "8BIM", 4) != 0) return {};
      const unsigned id = r.U16BE();
      const unsigned nameLength = r.U8();
      // A name length of 0 skips 1 byte and a length of 3 skips 3, so the name with its length
      // byte takes 2 or 4 bytes.
      r.Skip(nameLength + (nameLength % 2 == 0 ? 1 : 0));  // the name with its length byte fills an even count
      const uint32_t size = r.U32BE();
      ByteSpan data = r.Bytes(size);
      if (id == kIccResource) return data;
      // The data is padded to an even size, except where the section ends.
      if (size % 2 != 0 && r.Remaining() > 0) r.Skip(1);
    }
  } catch (const PictureError&) {
  }
  return {};
}

}  // namespace keldora
