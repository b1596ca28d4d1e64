// Where the main window's controls go for a given client size: the anchoring
// rules of the design, worked out in pixels. Pure, so it can be checked alone.
#pragma once

#include <QRect>
#include <QSize>

namespace keldora {

// Design values, in pixels of a 96 dpi screen.
namespace design {
inline constexpr int ClientWidth = 506;
inline constexpr int ClientHeight = 316;
inline constexpr int Spacing = 5;
inline constexpr QSize Label1{118, 15};
inline constexpr QSize Label2{91, 15};
inline constexpr int FieldHeight = 23;
inline constexpr int FieldButtonWidth = 23;
inline constexpr QSize Button{99, 25};
inline constexpr int BevelWidth = 3;
// Shrinking stops here: a field keeps this width, the status box this height.
inline constexpr int MinFieldWidth = 60;
inline constexpr int MinStatusHeight = 40;
}  // namespace design

struct FormLayoutInput {
  double scale = 1.0;  // screen dpi / 96, fixed when the window is created
  QSize client;
  // What the captions and the text boxes need with the current font.
  QSize label1Text, label2Text, buttonHint;
  int fieldHeightHint = 0;
  // The "Open gallery" button, once a build has written a gallery: it takes a row
  // below the status box, at the right, as a dialog's buttons do.
  bool openGalleryShown = false;
  QSize openGalleryHint;
};

struct FormLayout {
  QRect Label1, fneGalleryFile, Label2, deOutput, btCreateGallery, mStatus, Bevel1;
  QRect btOpenGallery;  // empty while it is not shown
};

// Scales a design value, rounding half away from zero.
int ScaleDesign(int value, double scale);

// Labels and the button are never smaller than designed and grow when their
// text needs more; the fields take the width that remains.
FormLayout ComputeFormLayout(const FormLayoutInput& in);

// The smallest client size at which the labels and the button keep their text's
// width and the fields and the status box their minimum: nothing overlaps there.
QSize MinimumClientSize(const FormLayoutInput& in);

}  // namespace keldora
