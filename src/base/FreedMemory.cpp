#include "base/FreedMemory.h"

#include <malloc.h>

#include <mutex>

namespace keldora {

void KeepFreedMemoryForPictures() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Blocks up to the largest the allocator's per-thread heaps can hold come from those
    // heaps rather than from a mapping of their own, undone when freed; larger ones are
    // what ConvertBuffers keeps. Free memory at the top of a heap is kept up to the trim
    // threshold, so a worker's next picture finds it mapped.
    constexpr int kFromHeapBelow = 32 << 20;
    constexpr int kTrimAbove = 512 << 20;
    mallopt(M_MMAP_THRESHOLD, kFromHeapBelow);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
  });
}

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace keldora
