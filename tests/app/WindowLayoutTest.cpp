// The window's parts, their names and where the layout rules put them.
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "TestRegistry.h"
#include "app/Bevel.h"
#include "app/DirectoryEdit.h"
#include "app/FileNameEdit.h"
#include "app/FormLayout.h"
#include "app/UMain.h"

using keldora::TForm1;

namespace {

// A font whose captions fit the designed label and button sizes, so that the
// design's own numbers must come out.
QFont DesignSizedFont() {
  // Pixel size rather than point size keeps the text height independent of the screen's DPI, so
  // label widths such as 118 depend only on the font.
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(10);
  return f;
}

// One expected child: its object name, the rectangle it must occupy in the form's client
// coordinates, and how far each of x, y, width and height may differ.
struct Placed {
  const char* name;
  QRect rect;
  int slack;  // a label's text may move it a pixel or two
};

// Looks each name up among the form's descendants and fails on the first one that is missing or
// outside its slack; QVERIFY2 returns from this helper only, so the calling test goes on to its
// next check.
void CheckPlaced(TForm1& form, const std::vector<Placed>& expected) {
  for (const Placed& e : expected) {
    auto* w = form.findChild<QWidget*>(QString::fromLatin1(e.name));
    QVERIFY2(w, e.name);
    const QRect got = w->geometry();
    // The message carries both rectangles, so a failing run reports the actual geometry beside the
    // wanted one.
    const QString what = QStringLiteral("%1: got %2,%3 %4x%5, want %6,%7 %8x%9")
                             .arg(QString::fromLatin1(e.name))
                             .arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())
                             .arg(e.rect.x()).arg(e.rect.y()).arg(e.rect.width()).arg(e.rect.height());
    QVERIFY2(qAbs(got.x() - e.rect.x()) <= e.slack && qAbs(got.y() - e.rect.y()) <= e.slack &&
                 qAbs(got.width() - e.rect.width()) <= e.slack && qAbs(got.height() - e.rect.height()) <= e.slack,
             qPrintable(what));
  }
}

}  // namespace

class WindowLayoutTest : public QObject {
  Q_OBJECT

private slots:
  void controlsAreNamedChildrenOfTheirKind() {
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Keldora Gallery Maker"));
    // The design has no menu bar, so the whole client area belongs to the laid-out controls.
    QCOMPARE(form.findChildren<QMenuBar*>().size(), 0);
    QCOMPARE(form.findChild<QLabel*>(QStringLiteral("Label1")), form.Label1);
    QCOMPARE(form.findChild<keldora::TFileNameEdit*>(QStringLiteral("fneGalleryFile")), form.fneGalleryFile);
    QCOMPARE(form.findChild<QLabel*>(QStringLiteral("Label2")), form.Label2);
    QCOMPARE(form.findChild<keldora::TDirectoryEdit*>(QStringLiteral("deOutput")), form.deOutput);
    QCOMPARE(form.findChild<QPushButton*>(QStringLiteral("btCreateGallery")), form.btCreateGallery);
    QCOMPARE(form.findChild<QPlainTextEdit*>(QStringLiteral("mStatus")), form.mStatus);
    QCOMPARE(form.findChild<keldora::TBevel*>(QStringLiteral("Bevel1")), form.Bevel1);

    QCOMPARE(form.Label1->text(), QStringLiteral("Gallery text export file:"));
    QCOMPARE(form.Label2->text(), QStringLiteral("Output directory:"));
    QCOMPARE(form.btCreateGallery->text(), QStringLiteral("Create Gallery"));
    QVERIFY(form.fneGalleryFile->FileName().isEmpty());
    QVERIFY(form.deOutput->Directory().isEmpty());
    QVERIFY(form.mStatus->toPlainText().isEmpty());
    QVERIFY(form.Entries.empty());
    // Neither default nor auto-default: pressing Enter in a field must not start a build.
    QVERIFY(!form.btCreateGallery->isDefault() && !form.btCreateGallery->autoDefault());
    // Shown only once a build has written a gallery.
    QCOMPARE(form.findChild<QPushButton*>(QStringLiteral("btOpenGallery")), form.btOpenGallery);
    QVERIFY(form.btOpenGallery->isHidden());
  }

  void statusBoxIsReadOnlyScrolledAndWrapped() {
    TForm1 form;
    QVERIFY(form.mStatus->isReadOnly());
    QVERIFY(form.mStatus->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(form.mStatus->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QCOMPARE(form.mStatus->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.mStatus->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.mStatus->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  }

  // The browse buttons take no focus, so Tab cycles through the two inner edits, the build button
  // and the status box, and wraps from the status box back to the first edit.
  void tabOrderSkipsLabelsAndBrowseButtons() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.fneGalleryFile->Button()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form.deOutput->Button()->focusPolicy(), Qt::NoFocus);
    form.fneGalleryFile->setFocus();
    // Focus given to the composite field lands in its inner line edit, which is where the Tab
    // presses below start.
    QCOMPARE(QApplication::focusWidget(), form.fneGalleryFile->Edit());
    const QList<QWidget*> order = {form.deOutput->Edit(), form.btCreateGallery, form.mStatus,
                                   form.fneGalleryFile->Edit()};
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
  }

  void designGeometryAt96Dpi() {
    TForm1 form;
    form.setFont(DesignSizedFont());
    form.show();  // children are laid out when they are shown
    // At scale 1.0 every design value is used as is.
    QCOMPARE(form.Scale(), 1.0);
    QCOMPARE(form.size(), QSize(506, 316));
    // Worked gaps of 5: Label1 ends at 5+118=123 and the field starts at 128; the field ends at
    // 389, the bevel spans 394 to 397, the button 402 to 501, leaving 5 to the width 506. The
    // button's y of 18 centres its 25 pixels in the bevel's 51 (5 + (51-25)/2), labels are centred
    // on their field (5 + (23-15)/2 = 9), and the status box starts 5 below deOutput's bottom at
    // 56 and ends 5 above 316.
    CheckPlaced(form, {{"Label1", {5, 9, 118, 15}, 2},
                       {"fneGalleryFile", {128, 5, 261, 23}, 0},
                       {"Label2", {5, 37, 91, 15}, 2},
                       {"deOutput", {128, 33, 261, 23}, 0},
                       {"btCreateGallery", {402, 18, 99, 25}, 0},
                       {"mStatus", {5, 61, 496, 250}, 0},
                       {"Bevel1", {394, 5, 3, 51}, 0}});
    // The browse button sits inside the field's width.
    QCOMPARE(form.fneGalleryFile->Button()->geometry(), QRect(238, 0, 23, 23));
    // The edit takes the field's width less the 23-pixel button: 261-23=238.
    QCOMPARE(form.deOutput->Edit()->geometry(), QRect(0, 0, 238, 23));
  }

  void resizingWidensFieldsAndKeepsTheRightColumn() {
    TForm1 form;
    form.setFont(DesignSizedFont());
    form.show();
    form.resize(706, 416);  // 200 wider, 100 taller
    // Growth goes to the fields and the status box: the fields gain the full 200 (261 to 461), the
    // status box 200 and 100, and the button and bevel move right by 200 while the labels stay
    // put.
    CheckPlaced(form, {{"Label1", {5, 9, 118, 15}, 2},
                       {"fneGalleryFile", {128, 5, 461, 23}, 0},
                       {"Label2", {5, 37, 91, 15}, 2},
                       {"deOutput", {128, 33, 461, 23}, 0},
                       {"btCreateGallery", {602, 18, 99, 25}, 0},
                       {"mStatus", {5, 61, 696, 350}, 0},
                       {"Bevel1", {594, 5, 3, 51}, 0}});
    // Shrinking by 186 and 116 takes the same amounts off: field 261-186=75, button x 402-186=216,
    // status 496-186=310 wide and 250-116=134 high.
    form.resize(320, 200);
    CheckPlaced(form, {{"fneGalleryFile", {128, 5, 75, 23}, 0},
                       {"btCreateGallery", {216, 18, 99, 25}, 0},
                       {"mStatus", {5, 61, 310, 134}, 0}});
  }

  void shrinkingStopsBeforeAnythingOverlaps_data() {
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QSize>("minimum");  // 0 x 0: whatever the font gives
    // At the design font the minimum works out as 5+118+5+60+5+3+5+99+5 = 305 wide and
    // 5+23+5+23+5+40+5 = 106 high, with 60 the narrowest field and 40 the lowest status box the
    // checks below allow.
    QTest::newRow("design font") << 10 << QSize(305, 106);
    QTest::newRow("large font") << 20 << QSize();
  }
  void shrinkingStopsBeforeAnythingOverlaps() {
    QFETCH(int, pixelSize);
    QFETCH(QSize, minimum);
    TForm1 form;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    form.setFont(font);
    form.show();
    // An invalid QSize skips the exact comparison, since a larger font's minimum depends on its
    // measured captions.
    if (minimum.isValid()) QCOMPARE(form.minimumSize(), minimum);
    // A resize below the minimum is clamped to it, so every remaining check runs at the smallest
    // size.
    form.resize(40, 30);
    QCOMPARE(form.size(), form.minimumSize());
    const QRect label1 = form.Label1->geometry(), label2 = form.Label2->geometry();
    const QRect file = form.fneGalleryFile->geometry(), folder = form.deOutput->geometry();
    const QRect bevel = form.Bevel1->geometry(), button = form.btCreateGallery->geometry();
    const QRect status = form.mStatus->geometry();
    QVERIFY(label1.width() >= form.Label1->sizeHint().width());
    QVERIFY(label2.width() >= form.Label2->sizeHint().width());
    QVERIFY(button.width() >= form.btCreateGallery->sizeHint().width());
    QCOMPARE(file.width(), 60);
    QCOMPARE(folder.width(), 60);
    QVERIFY(label1.right() < file.left() && label2.right() < folder.left());
    QVERIFY(file.right() < bevel.left() && bevel.right() < button.left());
    QCOMPARE(button.right() + 1 + 5, form.width());
    QVERIFY(status.top() > folder.bottom() && status.height() >= 40);
    QCOMPARE(status.bottom() + 1 + 5, form.height());
  }

  void longerCaptionsTakeWidthFromTheFields() {
    TForm1 form;
    QFont big(QStringLiteral("DejaVu Sans"));
    big.setPixelSize(20);
    form.setFont(big);
    form.show();
    const QRect label = form.Label1->geometry();
    const QRect field = form.fneGalleryFile->geometry();
    const QRect button = form.btCreateGallery->geometry();
    QVERIFY(label.width() >= form.Label1->sizeHint().width());
    QVERIFY(label.width() > 118);
    // A wider label pushes the field right while keeping the 5-pixel gap, and the right column
    // stays anchored to the design width 506 less the margin of 5.
    QCOMPARE(field.left(), label.right() + 1 + 5);
    QVERIFY(button.width() >= form.btCreateGallery->sizeHint().width());
    QCOMPARE(button.right() + 1, 506 - 5);
    QCOMPARE(form.Bevel1->geometry().right() + 1 + 5, button.left());
    QCOMPARE(field.right() + 1 + 5, form.Bevel1->x());
    QVERIFY(form.fneGalleryFile->height() >= form.fneGalleryFile->sizeHint().height());
    QCOMPARE(form.mStatus->y(), form.deOutput->geometry().bottom() + 1 + 5);
  }

  // Calls the layout function directly with no widget, so the numbers depend on neither a screen's
  // DPI nor its fonts.
  void scaledLayoutAt144Dpi() {
    // 1.5 x every design value (sizes round half up, so spacings of 5 become 8).
    keldora::FormLayoutInput in;
    in.scale = 1.5;
    in.client = {keldora::ScaleDesign(506, 1.5), keldora::ScaleDesign(316, 1.5)};
    QCOMPARE(in.client, QSize(759, 474));
    const keldora::FormLayout r = keldora::ComputeFormLayout(in);
    // Positions are built from scaled pieces, not by scaling design positions: the field starts at
    // 8+177+8=193 rather than 128*1.5=192, and labels stay centred, 8 + (35-23)/2 = 14.
    QCOMPARE(r.Label1, QRect(8, 14, 177, 23));
    QCOMPARE(r.fneGalleryFile, QRect(193, 8, 388, 35));
    QCOMPARE(r.Label2, QRect(8, 57, 137, 23));
    QCOMPARE(r.deOutput, QRect(193, 51, 388, 35));
    // The button is 99*1.5=148.5, rounded to 149, and ends 8 short of 759, so it starts at
    // 751-149=602; its y is 8 + (78-38)/2 = 28.
    QCOMPARE(r.btCreateGallery, QRect(602, 28, 149, 38));
    // The bevel is 3*1.5=4.5, rounded to 5 wide, and ends 8 before the button; it spans from the
    // top margin 8 down to deOutput's bottom at 86.
    QCOMPARE(r.Bevel1, QRect(589, 8, 5, 78));
    // The status box starts 8 below deOutput (51+35+8 = 94) and ends 8 above 474, so it is 372
    // high and 759-16 = 743 wide.
    QCOMPARE(r.mStatus, QRect(8, 94, 743, 372));
  }
};

// The constructor of this static object adds a factory for WindowLayoutTest to the registry before
// main runs.
static apptest::Register<WindowLayoutTest> registered;

#include "WindowLayoutTest.moc"
