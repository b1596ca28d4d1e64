/*
 * Free bytes are a signed count under a mutex that may go negative; only Acquire waits, and
 * Release wakes every waiter to recheck.
 */
#include "pictures/MemoryBudget.h"

#include <algorithm>

namespace keldora {

void MemoryBudget::Acquire(uint64_t bytes) {
  std::unique_lock lock(mutex_);
  // E.g. total 100, request 150: waits for free 100, then leaves free at -50.
  const int64_t need = static_cast<int64_t>(std::min(bytes, total_));
  freed_.wait(lock, [&] { return free_ >= need; });
  free_ -= static_cast<int64_t>(bytes);
}

void MemoryBudget::Take(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  free_ -= static_cast<int64_t>(bytes);
}

void MemoryBudget::Release(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    free_ += static_cast<int64_t>(bytes);
  }
  freed_.notify_all();
}

void MemoryTicket::Charge(uint64_t bytes) {
  if (!budget_ || bytes == 0) return;
  if (held_ == 0) budget_->Acquire(bytes);
  else budget_->Take(bytes);
  held_ += bytes;
}

}  // namespace keldora
