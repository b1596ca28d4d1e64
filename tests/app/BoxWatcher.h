// Watches for the program's modal boxes while a test runs, notes what each one
// showed and answers it, so that nothing waits for a person.
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace apptest {

struct SeenBox {
  QString title, text, defaultButton, escapeButton;
  QStringList buttons;
  int icon = -1;  // QMessageBox::Icon
};

class BoxWatcher : public QObject {
  Q_OBJECT

public:
  // `answer` is the caption of the button to press ("&OK" unless told).
  explicit BoxWatcher(QString answer = QStringLiteral("&OK"));

  QList<SeenBox> seen;
  // Runs when a box is found, before it is answered.
  std::function<void(const SeenBox&)> onBox;

private:
  void Poll();
  QString answer_;
  QTimer timer_;
};

}  // namespace apptest
