#include "app/ButtonEdit.h"

#include <QLineEdit>
#include <QToolButton>

namespace keldora {

TButtonEdit::TButtonEdit(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), button_(new QToolButton(this)) {
  // The keyboard goes to the text; the button is for the mouse only.
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button_->setAutoRaise(false);
  setFocusPolicy(Qt::StrongFocus);
  setFocusProxy(edit_);
  // A dropped file is the window's business, not text to insert.
  edit_->setAcceptDrops(false);
  connect(button_, &QToolButton::clicked, this, [this] { Browse(); });
  PlaceChildren();
}

void TButtonEdit::SetButtonWidth(int width) {
  buttonWidth_ = width;
  PlaceChildren();
}

QSize TButtonEdit::sizeHint() const {
  const QSize e = edit_->sizeHint();
  return {e.width() + buttonWidth_, e.height()};
}

QSize TButtonEdit::minimumSizeHint() const {
  const QSize e = edit_->minimumSizeHint();
  return {e.width() + buttonWidth_, e.height()};
}

void TButtonEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceChildren();
}

void TButtonEdit::PlaceChildren() {
  const int w = width(), h = height();
  const int bw = qMin(buttonWidth_, w);
  edit_->setGeometry(0, 0, w - bw, h);
  button_->setGeometry(w - bw, 0, bw, h);
}

}  // namespace keldora
