/*
 * Polls every 10 ms for the active modal message box, records what it shows once in `seen`, calls
 * `onBox`, then presses the button captioned like the answer or rejects the box.
 */
#include "BoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace apptest {

BoxWatcher::BoxWatcher(QString answer) : answer_(std::move(answer)) {
  connect(&timer_, &QTimer::timeout, this, &BoxWatcher::Poll);
  timer_.start(10);
}

void BoxWatcher::Poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  // The property marks a box already handled, since it stays the active modal widget for later
  // ticks until it is answered.
  if (!box || !box->isVisible() || box->property("apptestSeen").toBool()) return;
  box->setProperty("apptestSeen", true);
  SeenBox s;
  s.title = box->windowTitle();
  s.text = box->text();
  s.icon = box->icon();
  if (box->defaultButton()) s.defaultButton = box->defaultButton()->text();
  if (box->escapeButton()) s.escapeButton = box->escapeButton()->text();
  QAbstractButton* press = nullptr;
  for (QAbstractButton* b : box->buttons()) {
    s.buttons << b->text();
    // Matching is on the exact caption, ampersand included; when several buttons share it, the
    // last one wins.
    if (b->text() == answer_) press = b;
  }
  seen << s;
  if (onBox) onBox(s);
  // Answer after the poll returns, so that the box's own loop is idle.
  QTimer::singleShot(0, box, [box, press] {
    if (press) press->click();
    else box->reject();
  });
}

}  // namespace apptest
