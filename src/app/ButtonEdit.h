// A one-line text box with a browse button at its right end, the button inside
// the box's width. Base of the file and the folder fields.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace keldora {

class ButtonEdit : public QWidget {
  Q_OBJECT

public:
  explicit ButtonEdit(QWidget* parent = nullptr);

  QLineEdit* Edit() const { return edit_; }
  QToolButton* Button() const { return button_; }

  int ButtonWidth() const { return buttonWidth_; }
  void SetButtonWidth(int width);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // What the browse button does; Alt+Down and F4 in the text box do it too,
  // since the button itself takes no keyboard focus.
  virtual void Browse() = 0;

private:
  void PlaceChildren();

  QLineEdit* edit_;
  QToolButton* button_;
  int buttonWidth_ = 23;
};

}  // namespace keldora
