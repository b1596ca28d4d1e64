// Large arrays filled in one go, front to back, straight after they are allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace keldora {

// Asks for 2 MB pages in the part of [data, data + bytes) not yet touched: filling such an
// array otherwise costs a page fault for every 4 KB (most of the time of reading a large
// export or widening a 12-megapixel picture, more so in a virtual machine). Only advice:
// nothing fails without it.
inline void AdviseHugePages(const void* data, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace keldora
