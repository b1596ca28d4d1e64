// For allocators of buffers that are written before they are read: an element made
// without a value is left as the memory holds it (default-initialised, not zeroed), so
// growing a vector costs no clearing. Allocators take these construct members by
// deriving from it.
#pragma once

#include <new>
#include <utility>

namespace keldora {

struct DefaultInitConstruct {
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace keldora
