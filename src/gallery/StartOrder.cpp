#include "gallery/StartOrder.h"

#include <algorithm>
#include <numeric>

namespace keldora {

namespace {

// The largest picture left starts once the work left is within this many times its own
// on every worker: early enough that guesses off by half still end with the rest.
constexpr unsigned kAhead = 2;

}  // namespace

StartOrder::StartOrder(std::vector<uint64_t> costs, std::vector<long> mustFollow, unsigned workers)
    : costs_(std::move(costs)),
      mustFollow_(std::move(mustFollow)),
      byCost_(costs_.size()),
      started_(costs_.size(), false),
      end_(costs_.size()),
      workers_(std::max(1u, workers)),
      window_(8 * static_cast<size_t>(workers_)) {
  std::iota(byCost_.begin(), byCost_.end(), size_t{0});
  std::stable_sort(byCost_.begin(), byCost_.end(), [&](size_t a, size_t b) { return costs_[a] > costs_[b]; });
  for (uint64_t c : costs_) unstartedCost_ += c;
}

size_t StartOrder::Start(size_t i) {
  started_[i] = true;
  unstartedCost_ -= costs_[i];
  while (cursor_ < started_.size() && started_[cursor_]) ++cursor_;
  while (costCursor_ < byCost_.size() && started_[byCost_[costCursor_]]) ++costCursor_;
  return i;
}

size_t StartOrder::Next(const std::vector<bool>& done) {
  size_t largest = kNone;
  for (size_t k = costCursor_; k < byCost_.size(); ++k) {
    if (MayStart(byCost_[k], done)) {
      largest = byCost_[k];
      break;
    }
  }
  if (largest == kNone) return kNone;
  const unsigned __int128 ahead = static_cast<unsigned __int128>(costs_[largest]) * workers_ * kAhead;
  if (costs_[largest] > 0 && ahead >= unstartedCost_) return Start(largest);
  for (size_t i = cursor_, seen = 0; i < end_ && seen < window_; ++i) {
    if (started_[i]) continue;
    ++seen;
    if (MayStart(i, done)) return Start(i);
  }
  return Start(largest);
}

}  // namespace keldora
