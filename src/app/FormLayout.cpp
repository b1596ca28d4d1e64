#include "app/FormLayout.h"

#include <algorithm>
#include <cmath>

namespace keldora {

int ScaleDesign(int value, double scale) { return static_cast<int>(std::lround(value * scale)); }

FormLayout ComputeFormLayout(const FormLayoutInput& in) {
  auto S = [&](int v) { return ScaleDesign(v, in.scale); };
  auto AtLeast = [&](QSize designed, QSize needed) {
    return QSize(std::max(S(designed.width()), needed.width()), std::max(S(designed.height()), needed.height()));
  };
  const int gap = S(design::Spacing);
  const int W = in.client.width(), H = in.client.height();

  const QSize label1 = AtLeast(design::Label1, in.label1Text);
  const QSize label2 = AtLeast(design::Label2, in.label2Text);
  const QSize button = AtLeast(design::Button, in.buttonHint);
  const int fieldH = std::max(S(design::FieldHeight), in.fieldHeightHint);
  const int bevelW = S(design::BevelWidth);

  FormLayout r;
  // Vertical: the two fields stacked at the top, the divider spanning both,
  // the button centred on the divider, the status box filling the rest.
  const int fneTop = gap;
  const int deTop = fneTop + fieldH + gap;
  const int bevelTop = fneTop, bevelH = deTop + fieldH - fneTop;
  const int buttonTop = bevelTop + (bevelH - button.height()) / 2;

  // Horizontal: the button hangs off the right edge, the divider off the button,
  // the fields run from after Label1 to the divider.
  const int buttonLeft = W - gap - button.width();
  const int bevelLeft = buttonLeft - gap - bevelW;
  const int fieldLeft = gap + label1.width() + gap;
  const int fieldW = std::max(0, bevelLeft - gap - fieldLeft);

  r.fneGalleryFile = QRect(fieldLeft, fneTop, fieldW, fieldH);
  r.deOutput = QRect(fieldLeft, deTop, fieldW, fieldH);
  r.Label1 = QRect(QPoint(gap, fneTop + (fieldH - label1.height()) / 2), label1);
  r.Label2 = QRect(QPoint(gap, deTop + (fieldH - label2.height()) / 2), label2);
  r.Bevel1 = QRect(bevelLeft, bevelTop, bevelW, bevelH);
  r.btCreateGallery = QRect(QPoint(buttonLeft, buttonTop), button);
  const int statusTop = deTop + fieldH + gap;
  int statusBottom = H - gap;  // one past
  if (in.openGalleryShown) {
    const QSize open = AtLeast(design::Button, in.openGalleryHint);
    r.btOpenGallery = QRect(QPoint(W - gap - open.width(), H - gap - open.height()), open);
    statusBottom = r.btOpenGallery.top() - gap;
  }
  r.mStatus = QRect(gap, statusTop, std::max(0, W - 2 * gap), std::max(0, statusBottom - statusTop));
  return r;
}

QSize MinimumClientSize(const FormLayoutInput& in) {
  // The sizes and the tops do not depend on the client size; lay out at any
  // size and add up: label, field at its minimum, divider, button, with the gaps.
  const FormLayout r = ComputeFormLayout(in);
  const int gap = ScaleDesign(design::Spacing, in.scale);
  const int buttonW = r.btCreateGallery.width(), bevelW = r.Bevel1.width();
  const int fieldLeft = r.fneGalleryFile.left();
  const int width = fieldLeft + ScaleDesign(design::MinFieldWidth, in.scale) + gap + bevelW + gap + buttonW + gap;
  const int statusTop = r.deOutput.bottom() + 1 + gap;
  const int openRow = in.openGalleryShown ? r.btOpenGallery.height() + gap : 0;
  const int height = std::max(statusTop + ScaleDesign(design::MinStatusHeight, in.scale) + gap + openRow,
                              r.btCreateGallery.bottom() + 1 + gap);
  return {std::max(width, gap + r.btOpenGallery.width() + gap), height};
}

}  // namespace keldora
