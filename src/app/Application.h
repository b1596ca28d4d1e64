// The application object: every exception that escapes an event handler ends
// up in the error report instead of ending the process.
#pragma once

#include <QApplication>

namespace keldora {

class Application : public QApplication {
  Q_OBJECT

public:
  Application(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace keldora
