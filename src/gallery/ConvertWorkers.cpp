#include "gallery/ConvertWorkers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

#include <ctime>

#include "base/FreedMemory.h"
#include "gallery/ClipCopy.h"
#include "gallery/OutputStems.h"
#include "gallery/StartOrder.h"
#include "pictures/ConversionCost.h"
#include "pictures/ConvertBuffers.h"
#include "pictures/ConvertPicture.h"
#include "pictures/MemoryBudget.h"

namespace keldora {

namespace {

// For each entry, the latest earlier entry that writes a file of the same name
// (e.g. "tmb_a" beside "a"), or -1. Such an entry waits for it, so the later still wins.
std::vector<long> OutputDependencies(const std::vector<EntryText>& stems) {
  std::unordered_map<OutputFile, long, OutputFile::Hash> lastWriter;
  lastWriter.reserve(2 * stems.size());
  std::vector<long> deps(stems.size(), -1);
  for (size_t i = 0; i < stems.size(); ++i) {
    const auto [thumbnail, fullSize] = OutputFile::FilesOf(stems[i]);
    for (const OutputFile& file : {thumbnail, fullSize}) {
      auto [it, fresh] = lastWriter.try_emplace(file, static_cast<long>(i));
      if (!fresh) {
        deps[i] = std::max(deps[i], it->second);
        it->second = static_cast<long>(i);
      }
    }
  }
  return deps;
}

// A file changed within the file system's time step of our look at it could change
// again with the same times: such a state proves nothing. Whole-second times (no
// nanoseconds) are taken as a file system that keeps only seconds.
bool RecentlyChanged(const FileState& s, const timespec& lookedAt) {
  const int64_t margin = s.ctimeNsec == 0 ? 2'000'000'000 : 20'000'000;
  const int64_t changed = s.ctimeSec * 1'000'000'000 + s.ctimeNsec;
  const int64_t seen = static_cast<int64_t>(lookedAt.tv_sec) * 1'000'000'000 + lookedAt.tv_nsec;
  return changed >= seen - margin;
}

// The entry's picture and, for a video, its clip: both read the source.
ConvertResult ConvertAndCopy(const ConvertRequest& request, size_t i, const ConversionContext& limits) {
  const TEntry& entry = request.entries[i];
  ConvertResult result = request.convert ? request.convert(entry, request.OutDir, request.stems[i], limits)
                                         : ConvertPicture(entry.FileName, request.OutDir, request.stems[i], limits);
  CopyClipOf(entry, request.OutDir, request.stems[i], result);
  return result;
}

ConvertResult ConvertOne(const ConvertRequest& request, size_t i, const ConversionContext& limits) {
  if (request.upToDate && (*request.upToDate)[i]) return {true, {}, {}};
  const TEntry& entry = request.entries[i];
  if (!request.sourceStates) return ConvertAndCopy(request, i, limits);
  timespec lookedAt {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &lookedAt);
  const std::optional<FileState> before = StatFile(entry.FileName, true);
  ConvertResult result = ConvertAndCopy(request, i, limits);
  if (result.written && before && before->hasChangeTime && !RecentlyChanged(*before, lookedAt) &&
      StatFile(entry.FileName, true) == before)
    (*request.sourceStates)[i] = before;
  return result;
}

struct Slot {
  bool done = false;
  ConvertResult result;
  std::exception_ptr error;
};

// One entry's conversion on a worker, with the buffers it keeps from picture to picture
// and, when pictures are converted at once, a ticket of their shared budget.
Slot ConvertOnWorker(const ConvertRequest& request, size_t i, ConversionContext limits, ConvertBuffers& buffers,
                     MemoryBudget* budget) {
  Slot slot;
  try {
    std::optional<MemoryTicket> ticket;  // given back when this picture is done
    if (budget) limits.ticket = &ticket.emplace(budget);
    limits.buffers = &buffers;
    slot.result = ConvertOne(request, i, limits);
    buffers.ReleaseHuge();
    if (request.finished) request.finished(slot.result.written);
  } catch (...) {
    slot.error = std::current_exception();
  }
  slot.done = true;
  return slot;
}

class Pool {
public:
  Pool(const ConvertRequest& request, unsigned workers, const ConversionContext& limits)
      : request_(request),
        limits_(limits),
        costs_(request.entries.size(), 0),
        slots_(request.entries.size()),
        done_(request.entries.size(), false),
        workers_(workers),
        firstTaken_(request.stop != nullptr),
        budget_(request.limits.maxBytes) {
    // A build that may be stopped converts the first entry whatever comes: its status
    // line is out before the workers start.
    for (unsigned w = 0; w < workers; ++w)
      threads_.emplace_back([this, w] { Work(w == 0 && firstTaken_ ? 0 : std::string::npos); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);  // a worker between its check and its wait must see it
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Whether entry i is converted: false when a stop came before it started.
  bool WaitStarted(size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (i == 0 && firstTaken_) || (order_ && order_->Started(i)) || stopped_; });
    return (i == 0 && firstTaken_) || (order_ && order_->Started(i));
  }

  Slot Wait(size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slots_[i].done; });
    return slots_[i];
  }

private:
  // The workers first share out the guesses of each picture's work (a few small reads
  // each), then the order is set from them.
  void EstimateCosts() {
    constexpr size_t kRun = 32;
    const size_t count = costs_.size();
    size_t mine = 0;
    for (size_t from; (from = nextEstimate_.fetch_add(kRun)) < count;) {
      const size_t to = std::min(count, from + kRun);
      for (size_t i = from; i < to; ++i) {
        if (request_.upToDate && (*request_.upToDate)[i]) continue;
        try {
          costs_[i] = ExpectedConversionCost(request_.entries[i].FileName);
        } catch (const std::bad_alloc&) {  // only a guess: the conversion will tell
        }
      }
      mine += to - from;
    }
    std::lock_guard lock(mutex_);
    estimated_ += mine;
    if (estimated_ == count && !order_) {
      order_.emplace(std::move(costs_), OutputDependencies(request_.stems), workers_);
      if (firstTaken_) order_->Take(0);
      if (failedAt_ != std::string::npos) order_->StopAt(failedAt_);
      changed_.notify_all();
    }
  }

  // The next entry to convert; none (npos) when all are taken or the run stops.
  size_t Next() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!stopped_ && request_.stop && request_.stop->load()) {
        // Seen under the lock, so no entry starts after this: WaitStarted can tell the
        // ones that never will. A worker comes here as soon as its conversion ends.
        stopped_ = true;
        changed_.notify_all();
      }
      if (stop_ || stopped_ || (order_ && order_->AllStarted())) return std::string::npos;
      if (order_) {
        const size_t i = order_->Next(done_);
        if (i != StartOrder::kNone) {
          if (request_.stop) changed_.notify_all();  // for WaitStarted
          return i;
        }
      }
      // Waiting ends: the earlier writers of the first entry left have all started.
      changed_.wait(lock);
    }
  }

  void Work(size_t first) {
    ConvertBuffers buffers;  // this worker's, from one picture to the next
    if (first != std::string::npos) Convert(first, buffers);
    EstimateCosts();
    for (size_t i; (i = Next()) != std::string::npos;) Convert(i, buffers);
  }

  void Convert(size_t i, ConvertBuffers& buffers) {
    Slot result = ConvertOnWorker(request_, i, limits_, buffers, &budget_);
    {
      std::lock_guard lock(mutex_);
      // After a failure that ends the run only the entries before it are still wanted.
      if (result.error) {
        failedAt_ = std::min(failedAt_, i);
        if (order_) order_->StopAt(i);
      }
      slots_[i] = std::move(result);
      done_[i] = true;
    }
    changed_.notify_all();
  }

  const ConvertRequest& request_;
  const ConversionContext limits_;
  std::vector<uint64_t> costs_;  // filled by the workers, then handed to order_
  std::vector<Slot> slots_;
  std::vector<bool> done_;
  const unsigned workers_;
  const bool firstTaken_;  // entry 0 is converted by the first worker before the order is set
  size_t failedAt_ = std::string::npos;  // the first entry whose conversion threw
  bool stopped_ = false;                 // the request's stop was seen
  std::atomic<size_t> nextEstimate_{0};
  size_t estimated_ = 0;
  std::optional<StartOrder> order_;
  // Pictures in memory at once: at most one per worker, and together within one picture's limit.
  MemoryBudget budget_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

bool ConvertAll(const ConvertRequest& request, const std::function<void(size_t)>& before,
                const std::function<void(size_t, const ConvertResult&)>& after) {
  const size_t count = request.entries.size();
  auto stopped = [&] { return request.stop && request.stop->load(); };
  if (count == 0) return true;
  if (stopped()) return false;
  const unsigned cores = request.jobs ? request.jobs : std::max(1u, std::thread::hardware_concurrency());
  const unsigned jobs = static_cast<unsigned>(std::min<size_t>(cores, std::max<size_t>(count, 1)));
  // Fewer pictures than cores: each conversion may use the cores no other one takes.
  ConversionContext limits = request.limits;
  limits.cores = std::max(1u, cores / jobs);

  KeepFreedMemoryForPictures();
  struct GiveBackAtEnd {
    ~GiveBackAtEnd() { ReturnFreedMemory(); }
  } giveBack;

  if (jobs <= 1) {
    ConvertBuffers buffers;
    for (size_t i = 0; i < count; ++i) {
      if (stopped()) return false;
      before(i);
      const Slot s = ConvertOnWorker(request, i, limits, buffers, nullptr);
      if (s.error) std::rethrow_exception(s.error);
      after(i, s.result);
    }
    return true;
  }

  // The first entry's line goes out before any worker starts: otherwise pictures done
  // while this thread waits to run could be counted before that line is shown.
  before(0);
  Pool pool(request, jobs, limits);
  // After a stop the entries converted are still reported in order, the others skipped.
  bool all = true;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && request.stop && !pool.WaitStarted(i)) {
      all = false;
      continue;
    }
    if (i > 0) before(i);
    Slot s = pool.Wait(i);
    if (s.error) std::rethrow_exception(s.error);
    after(i, s.result);
  }
  return all;
}

}  // namespace keldora
