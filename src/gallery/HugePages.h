// Large arrays that the export reader fills in one go.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace keldora {

// Asks for 2 MB pages in the part of [data, data + bytes) not yet touched: a large export
// otherwise costs a page fault for every 4 KB of text, lines and entries, which is most of
// its reading time (and more in a virtual machine). Only advice: nothing fails without it.
inline void AdviseHugePages(const void* data, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace keldora
