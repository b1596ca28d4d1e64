#include "gallery/ConvertWorkers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <ctime>

#include <sys/stat.h>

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

// Up-to-date entries take no time: they are not looked at.
std::vector<uint64_t> FileSizes(const std::vector<TEntry>& entries, const std::vector<char>* upToDate) {
  std::vector<uint64_t> sizes(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (upToDate && (*upToDate)[i]) continue;
    struct stat st {};
    if (::stat(std::string(entries[i].FileName).c_str(), &st) == 0) sizes[i] = static_cast<uint64_t>(st.st_size);
  }
  return sizes;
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

ConvertResult ConvertOne(const ConvertRequest& request, size_t i, const PictureLimits& limits) {
  if (request.upToDate && (*request.upToDate)[i]) return {true, {}, {}};
  const TEntry& entry = request.entries[i];
  if (!request.sourceStates) return ConvertPicture(entry, request.OutDir, request.stems[i], limits);
  timespec lookedAt {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &lookedAt);
  const std::optional<FileState> before = StatFile(entry.FileName, true);
  ConvertResult result = ConvertPicture(entry, request.OutDir, request.stems[i], limits);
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

class Pool {
public:
  Pool(const ConvertRequest& request, unsigned workers)
      : request_(request),
        deps_(OutputDependencies(request.stems)),
        slots_(request.entries.size()),
        sizes_(FileSizes(request.entries, request.upToDate)),
        started_(request.entries.size(), false),
        window_(8 * static_cast<size_t>(workers)),
        budget_(request.limits.maxBytes) {
    for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this] { Work(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);  // a worker between its check and its wait must see it
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }

  Slot Wait(size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slots_[i].done; });
    return slots_[i];
  }

private:
  // The next entry to convert: among the first unstarted ones, the largest file whose
  // earlier writer of the same name is done, so that the last big pictures do not run
  // alone at the end; none (npos) when all are taken.
  size_t Next() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (cursor_ < started_.size() && started_[cursor_]) ++cursor_;
      if (cursor_ == started_.size() || stop_ || cursor_ > failedAt_) return std::string::npos;
      size_t best = std::string::npos;
      // After a failure that ends the run only the entries before it are still wanted.
      const size_t end = failedAt_ < started_.size() ? failedAt_ + 1 : started_.size();
      for (size_t i = cursor_, seen = 0; i < end && seen < window_; ++i) {
        if (started_[i]) continue;
        ++seen;
        if (deps_[i] >= 0 && !slots_[static_cast<size_t>(deps_[i])].done) continue;
        if (best == std::string::npos || sizes_[i] > sizes_[best]) best = i;
      }
      // The first unstarted entry's earlier writers have all started, so waiting ends.
      if (best != std::string::npos) {
        started_[best] = true;
        return best;
      }
      changed_.wait(lock);
    }
  }

  void Work() {
    for (size_t i; (i = Next()) != std::string::npos;) {
      Slot result;
      try {
        MemoryTicket ticket(&budget_);  // given back when this picture is done
        PictureLimits limits = request_.limits;
        limits.ticket = &ticket;
        result.result = ConvertOne(request_, i, limits);
        if (request_.finished) request_.finished(result.result.written);
      } catch (...) {
        result.error = std::current_exception();
      }
      result.done = true;
      {
        std::lock_guard lock(mutex_);
        if (result.error) failedAt_ = std::min(failedAt_, i);
        slots_[i] = std::move(result);
      }
      changed_.notify_all();
    }
  }

  const ConvertRequest& request_;
  std::vector<long> deps_;
  std::vector<Slot> slots_;
  std::vector<uint64_t> sizes_;  // of each picture file, as a guess of its work
  std::vector<bool> started_;
  size_t cursor_ = 0;  // no entry before it is unstarted
  size_t failedAt_ = std::string::npos;  // the first entry whose conversion threw
  const size_t window_;
  // Pictures in memory at once: at most one per worker, and together within one picture's limit.
  MemoryBudget budget_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

void ConvertAll(const ConvertRequest& request, const std::function<void(size_t)>& before,
                const std::function<void(size_t, const ConvertResult&)>& after) {
  const size_t count = request.entries.size();
  unsigned jobs = request.jobs ? request.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(count, 1)));

  if (jobs <= 1) {
    for (size_t i = 0; i < count; ++i) {
      before(i);
      const ConvertResult result = ConvertOne(request, i, request.limits);
      if (request.finished) request.finished(result.written);
      after(i, result);
    }
    return;
  }

  // The first entry's line goes out before any worker starts: otherwise pictures done
  // while this thread waits to run could be counted before that line is shown.
  before(0);
  Pool pool(request, jobs);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) before(i);
    Slot s = pool.Wait(i);
    if (s.error) std::rethrow_exception(s.error);
    after(i, s.result);
  }
}

}  // namespace keldora
