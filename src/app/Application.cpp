#include "app/Application.h"

#include <exception>

#include "app/Boxes.h"

namespace keldora {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // The failed handler's work stops here; the event loop goes on.
    ReportException(activeWindow(), std::current_exception());
    return false;
  }
}

}  // namespace keldora
