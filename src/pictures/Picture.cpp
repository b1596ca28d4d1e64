#include "pictures/Picture.h"

#include <cstdlib>
#include <new>

#include "pictures/MemoryBudget.h"

#include <sys/mman.h>
#include <unistd.h>

namespace keldora {

namespace {

// Below this, calloc is as lazy as it needs to be and keeps the sanitizers' bounds checks.
constexpr size_t kMapAtLeast = size_t{16} << 20;

}  // namespace

void* AllocateZeroed(size_t bytes) {
  if (bytes < kMapAtLeast) {
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void FreeZeroed(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kMapAtLeast) std::free(p);
  else ::munmap(p, bytes);
}

ConversionContext ConversionContext::Default() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return {uint64_t{1} << 31};
  return {static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2};
}

void AllocatePicture(Picture& picture, int64_t w, int64_t h, const ConversionContext& limits) {
  if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) throw PictureError("picture size out of range");
  // w and h are below 2^31, so the product of both and 8 fits easily in 128 bits; check without overflow.
  unsigned __int128 bytes = static_cast<unsigned __int128>(w) * static_cast<unsigned __int128>(h) * 8u;
  if (bytes > limits.maxBytes) throw PictureError("picture too large for the memory limit");
  if (limits.ticket) limits.ticket->Charge(static_cast<uint64_t>(bytes));
  try {
    PixelVector fresh(static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
    picture.pixels.swap(fresh);
  } catch (const std::bad_alloc&) {
    throw PictureError("out of memory for the picture");
  }
  picture.width = static_cast<int32_t>(w);
  picture.height = static_cast<int32_t>(h);
}

}  // namespace keldora
