#include "app/StatusFeed.h"

#include <algorithm>
#include <utility>

#include <QMetaObject>
#include <QTimer>

#include "app/UMain.h"

namespace keldora {

namespace {

// A display frame: no line waits much longer than this to be seen.
constexpr int kFrameMs = 16;

}  // namespace

void StatusFeed::Clear() {
  std::lock_guard lock(mutex_);
  cleared_ = true;
  lines_.clear();
  WakeLocked();
}

void StatusFeed::Append(const QString& line) {
  std::lock_guard lock(mutex_);
  lines_.append(line);
  WakeLocked();
}

void StatusFeed::Progress(size_t done, size_t failed, size_t total) {
  std::lock_guard lock(mutex_);
  if (done == 0) started_ = true;
  // Calls from several workers may cross: the highest count is the latest.
  done_ = counted_ ? std::max(done_, done) : done;
  failed_ = counted_ ? std::max(failed_, failed) : failed;
  total_ = total;
  counted_ = true;
  WakeLocked();
}

void StatusFeed::WakeLocked() {
  if (ticking_) return;
  ticking_ = true;
  // The one event in flight from the build: the next ticks are the window's own timers.
  QMetaObject::invokeMethod(&form_, [feed = shared_from_this()] { feed->Tick(); }, Qt::QueuedConnection);
}

void StatusFeed::Tick() {
  bool cleared, started, counted;
  QStringList lines;
  size_t done, failed, total;
  {
    std::lock_guard lock(mutex_);
    cleared = std::exchange(cleared_, false);
    lines.swap(lines_);
    started = std::exchange(started_, false);
    counted = std::exchange(counted_, false);
    done = done_, failed = failed_, total = total_;
    // Nothing came since the last tick: the feed rests until the build adds something.
    if (!cleared && lines.isEmpty() && !counted) {
      ticking_ = false;
      return;
    }
  }
  if (cleared) form_.ClearStatusLines();
  // One paragraph per line, as one line at a time would make them.
  if (!lines.isEmpty()) form_.AppendStatusLine(lines.join(u'\n'));
  if (started && done > 0) form_.ShowProgress(0, 0, total);
  if (counted) form_.ShowProgress(done, failed, total);
  QTimer::singleShot(kFrameMs, &form_, [feed = shared_from_this()] { feed->Tick(); });
}

void StatusFeed::Flush() {
  {
    std::lock_guard lock(mutex_);
    ticking_ = true;  // the build's next line must not post a tick while this one runs
  }
  Tick();  // shows what there is, then ticks on a frame later or rests
}

}  // namespace keldora
