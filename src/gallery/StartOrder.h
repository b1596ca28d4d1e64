// Which conversion a free worker starts next. Mostly entry order, so that the status
// log, which follows entry order, moves along with the work; but once the work left is
// within a few times what the largest remaining picture takes on every worker, the
// largest start first, so that no worker is still busy with a big picture long after
// the others have run out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keldora {

class StartOrder {
 public:
  static constexpr size_t kNone = std::string::npos;

  // costs: each entry's expected work (0 for none); mustFollow: for each entry the
  // earlier entry that must be done before it starts, or -1.
  StartOrder(std::vector<uint64_t> costs, std::vector<long> mustFollow, unsigned workers);

  // The entry to start now, marked started; kNone when every entry has started or every
  // one left waits for an earlier one. `done` is the caller's record of finished entries.
  size_t Next(const std::vector<bool>& done);
  bool AllStarted() const { return cursor_ >= end_; }
  bool Started(size_t i) const { return started_[i]; }
  // Marks entry i started by the caller, out of the order (nothing when it already is).
  void Take(size_t i) {
    if (!started_[i]) Start(i);
  }
  // Entries from `end` on are no longer wanted (the run ends at an earlier one): they never start.
  void StopAt(size_t end) { end_ = std::min(end_, end); }

 private:
  bool MayStart(size_t i, const std::vector<bool>& done) const {
    return i < end_ && !started_[i] && (mustFollow_[i] < 0 || done[static_cast<size_t>(mustFollow_[i])]);
  }
  size_t Start(size_t i);

  std::vector<uint64_t> costs_;
  std::vector<long> mustFollow_;
  std::vector<size_t> byCost_;  // entries, largest cost first, ties in entry order
  std::vector<bool> started_;
  size_t cursor_ = 0;           // no entry before it is unstarted
  size_t end_;                  // entries from here on never start
  size_t costCursor_ = 0;       // no entry of byCost_ before it is unstarted
  unsigned __int128 unstartedCost_ = 0;
  const unsigned workers_;
  const size_t window_;         // unstarted entries looked at past the first
};

}  // namespace keldora
