// Status lines and the picture count on their way from the build's threads to the
// window. The build only adds to a list under a lock and never waits for the window;
// the window takes what has gathered in one go, a display frame at a time while
// lines keep coming, so it never drowns in one event per line and still follows the
// build live.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include <QStringList>

namespace keldora {

class TForm1;

class StatusFeed : public std::enable_shared_from_this<StatusFeed> {
public:
  explicit StatusFeed(TForm1& form) : form_(form) {}

  // From any thread.
  void Clear();
  void Append(const QString& line);
  void Progress(size_t done, size_t failed, size_t total);

  // On the window's thread: shows whatever has gathered, now.
  void Flush();

private:
  void WakeLocked();  // with mutex_ held
  void Tick();        // the window's thread, once a frame while there is something to show

  TForm1& form_;
  std::mutex mutex_;
  bool cleared_ = false;  // the box is to be emptied before `lines_`
  QStringList lines_;
  bool started_ = false;  // the count's first value, 0 done, is still to be shown
  bool counted_ = false;
  size_t done_ = 0, failed_ = 0, total_ = 0;
  bool ticking_ = false;  // a tick is on its way or due
};

}  // namespace keldora
