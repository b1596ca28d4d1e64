// Netpbm P1 to P6 (PBM, PGM, PPM, plain and raw), any maxval from 1 to 65535.
// Samples above maxval are clamped to maxval rather than refused: such files
// exist in the wild and every common viewer shows them.
#include <cstring>
#include <string>
#include <vector>

#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }


class PnmScanner {
public:
  explicit PnmScanner(ByteSpan data, size_t pos) : data_(data), pos_(pos) {}

  size_t Pos() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }

  // Whitespace and '#' comments (to the end of the line) before the next token.
  void SkipSpaceAndComments() {
    while (pos_ < data_.size()) {
      uint8_t c = data_[pos_];
      if (IsSpace(c)) {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  // A decimal number; values beyond `cap` come back as cap + 1 so callers can
  // clamp or refuse without ever overflowing.
  uint32_t Number(uint32_t cap) {
    SkipSpaceAndComments();
    if (pos_ >= data_.size()) Fail("file is truncated");
    if (!IsDigit(data_[pos_])) Fail("expected a number");
    uint64_t v = 0;
    while (pos_ < data_.size() && IsDigit(data_[pos_])) {
      if (v <= cap) v = v * 10 + (data_[pos_] - '0');
      ++pos_;
    }
    return v > cap ? cap + 1 : static_cast<uint32_t>(v);
  }

  // A header number must be followed by whitespace or a comment, never glued to
  // other text.
  uint32_t HeaderNumber(uint32_t cap) {
    uint32_t v = Number(cap);
    if (pos_ >= data_.size()) Fail("file is truncated");
    if (!IsSpace(data_[pos_]) && data_[pos_] != '#') Fail("malformed header");
    return v;
  }

  // Plain PBM: one '0' or '1', separators optional.
  uint32_t Bit() {
    SkipSpaceAndComments();
    if (pos_ >= data_.size()) Fail("file is truncated");
    uint8_t c = data_[pos_++];
    if (c != '0' && c != '1') Fail("bad bit in plain PBM: '" + std::string(1, static_cast<char>(c)) + "'");
    return c - '0';
  }

  // Raw data starts after the single whitespace byte that ends the header.
  void SkipOneSpace() {
    if (pos_ >= data_.size() || !IsSpace(data_[pos_])) Fail("malformed header");
    ++pos_;
  }

private:
  ByteSpan data_;
  size_t pos_;
};

}  // namespace

bool CheckPnm(ByteSpan data) {
  return data.size() >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' &&
         (IsSpace(data[2]) || data[2] == '#');
}

void DecodePnm(ByteSpan data, Picture& out, const ConversionContext& limits) {
  if (!CheckPnm(data)) Fail("not a Netpbm file");
  const int kind = data[1] - '0';
  const bool bitmap = kind == 1 || kind == 4;
  const bool plain = kind <= 3;
  const int channels = (kind == 3 || kind == 6) ? 3 : 1;

  PnmScanner in(data, 2);
  const uint32_t kMaxSide = 0x7fffffff;
  uint32_t w = in.HeaderNumber(kMaxSide);
  uint32_t h = in.HeaderNumber(kMaxSide);
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide)
    Fail("bad size: " + std::to_string(w) + " x " + std::to_string(h));
  uint32_t maxval = 1;
  if (!bitmap) {
    maxval = in.HeaderNumber(65535);
    if (maxval == 0 || maxval > 65535) Fail("maxval out of range: " + std::to_string(maxval));
  }
  if (!plain) in.SkipOneSpace();

  // Refuse sizes the file cannot possibly hold before allocating anything.
  const uint64_t samples = uint64_t{w} * h * channels;
  uint64_t minBytes;
  if (kind == 4)
    minBytes = (uint64_t{w} + 7) / 8 * h;
  else if (!plain)
    minBytes = samples * (maxval > 255 ? 2 : 1);
  else if (kind == 1)
    minBytes = samples;  // bits may be written without separators
  else
    minBytes = samples * 2 - 1;  // at least a digit each and a separator between
  if (in.Remaining() < minBytes)
    Fail("file is truncated: " + std::to_string(in.Remaining()) + " bytes of pixel data, at least " +
         std::to_string(minBytes) + " needed");

  AllocatePicture(out, w, h, limits);

  // Every sample value maps through one table, with out-of-range values clamped to maxval.
  const std::vector<uint16_t> scale = WideningTable(maxval);
  auto widen = [&](uint32_t v) { return scale[v > maxval ? maxval : v]; };

  const uint8_t* raw = data.data() + in.Pos();
  for (uint32_t y = 0; y < h; ++y) {
    uint16_t* row = out.Row(static_cast<int32_t>(y));
    switch (kind) {
      case 1:
        for (uint32_t x = 0; x < w; ++x, row += 4) {
          uint16_t v = in.Bit() ? 0 : 65535;  // 1 is black
          row[0] = row[1] = row[2] = v;
          row[3] = 65535;
        }
        break;
      case 4: {
        const uint8_t* src = raw + size_t{y} * ((w + 7) / 8);
        for (uint32_t x = 0; x < w; ++x, row += 4) {
          uint16_t v = MsbBit(src, x) ? 0 : 65535;
          row[0] = row[1] = row[2] = v;
          row[3] = 65535;
        }
        break;
      }
      case 2:
      case 3:
        for (uint32_t x = 0; x < w; ++x, row += 4) {
          if (channels == 1) {
            row[0] = row[1] = row[2] = widen(in.Number(65535));
          } else {
            row[0] = widen(in.Number(65535));
            row[1] = widen(in.Number(65535));
            row[2] = widen(in.Number(65535));
          }
          row[3] = 65535;
        }
        break;
      default: {  // 5 and 6: raw samples, two bytes big-endian above maxval 255
        const size_t rowSamples = size_t{w} * channels;
        if (maxval <= 255) {
          const uint8_t* src = raw + size_t{y} * rowSamples;
          for (uint32_t x = 0; x < w; ++x, row += 4, src += channels) {
            if (channels == 1) {
              row[0] = row[1] = row[2] = widen(src[0]);
            } else {
              row[0] = widen(src[0]);
              row[1] = widen(src[1]);
              row[2] = widen(src[2]);
            }
            row[3] = 65535;
          }
        } else {
          const uint8_t* src = raw + size_t{y} * rowSamples * 2;
          for (uint32_t x = 0; x < w; ++x, row += 4, src += 2 * channels) {
            if (channels == 1) {
              row[0] = row[1] = row[2] = widen((src[0] << 8) | src[1]);
            } else {
              row[0] = widen((src[0] << 8) | src[1]);
              row[1] = widen((src[2] << 8) | src[3]);
              row[2] = widen((src[4] << 8) | src[5]);
            }
            row[3] = 65535;
          }
        }
        break;
      }
    }
  }
}

}  // namespace keldora
