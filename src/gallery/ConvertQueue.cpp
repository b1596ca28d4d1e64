/*
 * Converts every entry's picture, inline or on a pool of threads, reporting each result on the
 * calling thread in entry order. Workers claim entries in index order from a shared counter, wait
 * for any earlier entry writing the same file name, and store each result in its slot for Wait.
 */
#include "gallery/ConvertQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "pictures/ConvertPicture.h"
#include "pictures/MemoryBudget.h"

namespace keldora {

namespace {

// For each entry, the latest earlier entry that writes a file of the same name
// (e.g. "tmb_a" beside "a"), or -1. Such an entry waits for it, so the later still wins.
std::vector<long> OutputDependencies(const std::vector<std::string>& stems) {
  std::unordered_map<std::string, long> lastWriter;
  std::vector<long> deps(stems.size(), -1);
  for (size_t i = 0; i < stems.size(); ++i) {
    // E.g. stems "a" then "tmb_a": entry 1's "tmb_a.jpg" is entry 0's thumbnail, so deps[1] is 0.
    for (std::string file : {"tmb_" + stems[i] + ".jpg", stems[i] + ".jpg"}) {
      auto [it, fresh] = lastWriter.try_emplace(std::move(file), static_cast<long>(i));
      if (!fresh) {
        deps[i] = std::max(deps[i], it->second);
        it->second = static_cast<long>(i);
      }
    }
  }
  return deps;
}

struct Slot {
  bool done = false;
  bool ok = false;
  std::exception_ptr error;
};

class Pool {
public:
  Pool(const ConvertRequest& request, unsigned workers)
      : request_(request),
        deps_(OutputDependencies(request.stems)),
        slots_(request.entries.size()),
        budget_(request.limits.maxBytes) {
    for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this] { Work(); });
  }
  // Workers still converting finish that picture; the others, and those waiting on a dependency,
  // return at their next check.
  ~Pool() {
    stop_ = true;
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }

  Slot Wait(size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slots_[i].done; });
    return slots_[i];
  }

private:
  void Work() {
    for (;;) {
      size_t i = next_.fetch_add(1);
      // Indices come out in increasing order, so an entry's dependency, always earlier, is already
      // claimed by some worker.
      if (i >= slots_.size() || stop_) return;
      if (deps_[i] >= 0) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slots_[static_cast<size_t>(deps_[i])].done || stop_.load(); });
        if (stop_) return;
      }
      Slot result;
      try {
        MemoryTicket ticket(&budget_);  // given back when this picture is done
        PictureLimits limits = request_.limits;
        limits.ticket = &ticket;
        result.ok = ConvertPicture(request_.entries[i], request_.OutDir, request_.stems[i], limits);
      } catch (...) {
        result.error = std::current_exception();
      }
      result.done = true;
      {
        std::lock_guard lock(mutex_);
        slots_[i] = result;
      }
      changed_.notify_all();
    }
  }

  const ConvertRequest& request_;
  std::vector<long> deps_;
  std::vector<Slot> slots_;
  // Pictures in memory at once: at most one per worker, and together within one picture's limit.
  MemoryBudget budget_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

void ConvertAll(const ConvertRequest& request, const std::function<void(size_t)>& before,
                const std::function<void(size_t, bool)>& after) {
  const size_t count = request.entries.size();
  unsigned jobs = request.jobs ? request.jobs : std::max(1u, std::thread::hardware_concurrency());
  // Never more workers than entries, and at least one: e.g. 8 cores and 3 entries give 3 workers;
  // 0 entries give 1, the inline path.
  jobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(count, 1)));

  // One job converts on this thread, without a shared memory budget.
  if (jobs <= 1) {
    for (size_t i = 0; i < count; ++i) {
      before(i);
      after(i, ConvertPicture(request.entries[i], request.OutDir, request.stems[i], request.limits));
    }
    return;
  }

  Pool pool(request, jobs);
  for (size_t i = 0; i < count; ++i) {
    before(i);
    Slot s = pool.Wait(i);
    // A failed entry's exception surfaces at its turn, after earlier ones are reported; leaving
    // here destroys the pool, which stops and joins the workers.
    if (s.error) std::rethrow_exception(s.error);
    after(i, s.ok);
  }
}

}  // namespace keldora
