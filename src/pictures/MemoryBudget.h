// Memory shared by pictures converted at the same time: a conversion waits before
// its first large buffer until the others leave room for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace keldora {

class MemoryBudget {
public:
  explicit MemoryBudget(uint64_t bytes) : total_(bytes), free_(static_cast<int64_t>(bytes)) {}

  // Waits until `bytes` are free; a request larger than the whole budget waits
  // until nothing else is held. Never fails.
  void Acquire(uint64_t bytes);
  // Takes `bytes` without waiting, possibly overdrawing: for a holder that must not block.
  void Take(uint64_t bytes);
  void Release(uint64_t bytes);

private:
  const uint64_t total_;
  int64_t free_;
  std::mutex mutex_;
  std::condition_variable freed_;
};

// What one conversion holds of a budget; given back when the conversion ends.
// The first charge may wait, later ones never do, so holders cannot block each other.
class MemoryTicket {
public:
  explicit MemoryTicket(MemoryBudget* budget) : budget_(budget) {}
  ~MemoryTicket() {
    if (budget_ && held_) budget_->Release(held_);
  }
  MemoryTicket(const MemoryTicket&) = delete;
  MemoryTicket& operator=(const MemoryTicket&) = delete;

  void Charge(uint64_t bytes);
  uint64_t Held() const { return held_; }

private:
  MemoryBudget* budget_;
  uint64_t held_ = 0;
};

}  // namespace keldora
