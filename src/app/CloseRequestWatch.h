// Notices the window manager's close request for the main window while a modal
// box or dialog is open. Qt drops such a request without telling the window; the
// watch hands it to the window, which carries it out once the box has closed.
#pragma once

#include <cstdint>
#include <memory>

#include <QAbstractNativeEventFilter>

namespace keldora {

class TForm1;

class CloseRequestWatch : public QAbstractNativeEventFilter {
public:
  // A watch for `form`, or none where the window system is not X11 (or the
  // program was built without its headers).
  static std::unique_ptr<CloseRequestWatch> ForWindow(TForm1& form);
  ~CloseRequestWatch() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
  CloseRequestWatch(TForm1& form, uint32_t protocols, uint32_t deleteWindow);

  TForm1& form_;
  const uint32_t protocols_, deleteWindow_;  // the atoms WM_PROTOCOLS and WM_DELETE_WINDOW
};

}  // namespace keldora
