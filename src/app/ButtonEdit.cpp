/*
 * Keeps a line edit and a tool button side by side as one widget: PlaceChildren gives the button
 * the rightmost buttonWidth_ pixels and the text box the rest, and runs again on every resize or
 * width change. Focus is forwarded to the text box, and an event filter on it turns Alt+Down and
 * F4 into the same Browse() the button's click calls.
 */
#include "app/ButtonEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace keldora {

ButtonEdit::ButtonEdit(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), button_(new QToolButton(this)) {
  // The keyboard goes to the text; the button is for the mouse only.
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button_->setAutoRaise(false);
  setFocusPolicy(Qt::StrongFocus);
  setFocusProxy(edit_);
  // A dropped file is the window's business, not text to insert.
  edit_->setAcceptDrops(false);
  edit_->installEventFilter(this);
  connect(button_, &QToolButton::clicked, this, [this] { Browse(); });
  PlaceChildren();
}

void ButtonEdit::SetButtonWidth(int width) {
  buttonWidth_ = width;
  PlaceChildren();
}

QSize ButtonEdit::sizeHint() const {
  const QSize e = edit_->sizeHint();
  return {e.width() + buttonWidth_, e.height()};
}

QSize ButtonEdit::minimumSizeHint() const {
  const QSize e = edit_->minimumSizeHint();
  return {e.width() + buttonWidth_, e.height()};
}

void ButtonEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceChildren();
}

bool ButtonEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is masked off so that Alt+Down on the keypad's arrow counts as well.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Down && mods == Qt::AltModifier) || (key->key() == Qt::Key_F4 && mods == Qt::NoModifier)) {
      Browse();
      // Returning true keeps the key from reaching the text box.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ButtonEdit::PlaceChildren() {
  const int w = width(), h = height();
  // At a width of 15 with the default 23, the button takes all 15 and the text box gets 0.
  const int bw = qMin(buttonWidth_, w);
  edit_->setGeometry(0, 0, w - bw, h);
  button_->setGeometry(w - bw, 0, bw, h);
}

}  // namespace keldora
