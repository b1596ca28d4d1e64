// A bounds-checked cursor over a file held in memory. Every read past the end
// throws DataError, so a reader never needs its own length checks to stay safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ByteSpan.h"
#include "base/DataError.h"

namespace keldora {

// For formats whose byte order the file itself names.
enum class ByteOrder { Little, Big };

class ByteReader {
public:
  explicit ByteReader(ByteSpan data, size_t pos = 0) : data_(data), pos_(0) { Seek(pos); }

  size_t Pos() const { return pos_; }
  size_t Size() const { return data_.size(); }
  size_t Remaining() const { return data_.size() - pos_; }
  bool Has(uint64_t n) const { return n <= Remaining(); }

  void Seek(uint64_t pos) {
    if (pos > data_.size()) Truncated();
    pos_ = static_cast<size_t>(pos);
  }
  void Skip(uint64_t n) {
    if (!Has(n)) Truncated();
    pos_ += static_cast<size_t>(n);
  }

  // The next n bytes as a span; the cursor moves past them.
  ByteSpan Bytes(uint64_t n) {
    if (!Has(n)) Truncated();
    ByteSpan s = data_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return s;
  }

  uint8_t U8() {
    if (pos_ >= data_.size()) Truncated();
    return data_[pos_++];
  }
  uint16_t U16LE() {
    const uint8_t* p = Take(2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  uint32_t U32LE() {
    const uint8_t* p = Take(4);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  int32_t S32LE() { return static_cast<int32_t>(U32LE()); }
  uint16_t U16BE() {
    const uint8_t* p = Take(2);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
  }
  uint32_t U32BE() {
    const uint8_t* p = Take(4);
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  }
  uint64_t U64BE() {
    uint64_t hi = U32BE();
    return (hi << 32) | U32BE();
  }
  uint16_t U16(ByteOrder order) { return order == ByteOrder::Big ? U16BE() : U16LE(); }
  uint32_t U24(ByteOrder order) {
    const uint8_t* p = Take(3);
    return order == ByteOrder::Big ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]
                                   : (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
  uint32_t U32(ByteOrder order) { return order == ByteOrder::Big ? U32BE() : U32LE(); }

  [[noreturn]] static void Truncated() { throw DataError("picture data truncated"); }

private:
  const uint8_t* Take(size_t n) {
    if (!Has(n)) Truncated();
    const uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }

  ByteSpan data_;
  size_t pos_;
};

}  // namespace keldora
