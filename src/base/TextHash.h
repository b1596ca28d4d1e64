// The hash of a text for the build's tables of names and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace keldora {

// A short text (any real file name) is hashed as std::hash hashes it. A long one, a name
// of megabytes that several tables hash in turn, goes through four lanes of 8-byte words
// with xxHash64's round, each its own chain of multiplications where std::hash has one
// chain for all: every byte still counts, at about the speed of memory.
inline size_t HashText(std::string_view text) noexcept {
  constexpr size_t kLong = 4096;
  if (text.size() < kLong) return std::hash<std::string_view>{}(text);
  constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full, kPrime3 = 0x165667B19E3779F9ull,
                     kPrime4 = 0x85EBCA77C2B2AE63ull;
  const auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  const auto round = [](uint64_t lane, uint64_t w) {
    lane += w * kPrime2;
    return ((lane << 31) | (lane >> 33)) * kPrime1;
  };
  // Four variables, not an array: the compiler keeps them in registers.
  uint64_t a = kPrime1 + kPrime2, b = kPrime2, c = 0, d = 0 - kPrime1;
  const char* p = text.data();
  const char* const blocksEnd = p + (text.size() & ~size_t{31});
  for (; p < blocksEnd; p += 32) {
    a = round(a, word(p));
    b = round(b, word(p + 8));
    c = round(c, word(p + 16));
    d = round(d, word(p + 24));
  }
  // The bytes after the last whole block and the length, the lanes folded in.
  uint64_t h = std::hash<std::string_view>{}(std::string_view(blocksEnd, text.size() % 32)) ^ text.size();
  for (const uint64_t lane : {a, b, c, d}) h = (h ^ round(0, lane)) * kPrime1 + kPrime4;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return static_cast<size_t>(h ^ (h >> 32));
}

// For the standard unordered containers, looking up by view as well as by string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return HashText(text); }
};

}  // namespace keldora
