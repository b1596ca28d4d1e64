#include "app/Bevel.h"

#include <QPainter>

namespace keldora {

TBevel::TBevel(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void TBevel::paintEvent(QPaintEvent*) {
  // Dark line with a light one to its right: the line looks pressed in.
  QPainter p(this);
  p.fillRect(0, 0, 1, height(), palette().color(QPalette::Dark));
  p.fillRect(1, 0, 1, height(), palette().color(QPalette::Light));
}

}  // namespace keldora
