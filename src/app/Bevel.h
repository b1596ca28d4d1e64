// A divider: one sunken vertical line along the left edge of its box.
#pragma once

#include <QWidget>

namespace keldora {

class TBevel : public QWidget {
  Q_OBJECT

public:
  explicit TBevel(QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace keldora
