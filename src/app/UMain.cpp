#include "app/UMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QUrl>

#include "app/Bevel.h"
#include "app/Boxes.h"
#include "app/DefaultFolder.h"
#include "app/DirectoryEdit.h"
#include "app/FileNameEdit.h"
#include "app/FormLayout.h"
#include "app/WindowFrontEnd.h"
#include "gallery/GalleryBuild.h"

namespace keldora {

namespace {

// The first local .txt file among the dragged items, or empty.
QString DroppedExportFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (path.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)) return path;
  }
  return {};
}

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Keldora Gallery Maker"));
  // Qt usually scales by the screen's dpi itself and reports 96 here; when it
  // does not, the design units are scaled by hand.
  if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
    scale_ = s->logicalDotsPerInch() / 96.0;
  CreateControls();
  setAcceptDrops(true);
  resize(ScaleDesign(design::ClientWidth, scale_), ScaleDesign(design::ClientHeight, scale_));
  ApplyLayout();
}

TForm1::~TForm1() {
  // A build still running uses the controls and Entries: let it end first.
  while (building_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (worker_.joinable()) worker_.join();
}

void TForm1::CreateControls() {
  Label1 = Named(new QLabel(QStringLiteral("Gallery text export file:"), this), "Label1");
  fneGalleryFile = Named(new TFileNameEdit(this), "fneGalleryFile");
  Label2 = Named(new QLabel(QStringLiteral("Output directory:"), this), "Label2");
  deOutput = Named(new TDirectoryEdit(this), "deOutput");
  btCreateGallery = Named(new QPushButton(QStringLiteral("Create Gallery"), this), "btCreateGallery");
  mStatus = Named(new QPlainTextEdit(this), "mStatus");
  Bevel1 = Named(new TBevel(this), "Bevel1");

  fneGalleryFile->SetButtonWidth(ScaleDesign(design::FieldButtonWidth, scale_));
  deOutput->SetButtonWidth(ScaleDesign(design::FieldButtonWidth, scale_));
  fneGalleryFile->OnAcceptFileName = [this](QString& value) { fneGalleryFileAcceptFileName(value); };

  btCreateGallery->setAutoDefault(false);
  btCreateGallery->setDefault(false);
  connect(btCreateGallery, &QPushButton::clicked, this, &TForm1::btCreateGalleryClick);

  mStatus->setReadOnly(true);
  mStatus->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  mStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mStatus->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mStatus->setTabChangesFocus(true);
  mStatus->setAcceptDrops(false);

  setTabOrder(fneGalleryFile, deOutput);
  setTabOrder(deOutput, btCreateGallery);
  setTabOrder(btCreateGallery, mStatus);
}

void TForm1::ApplyLayout() {
  TFormLayoutInput in;
  in.scale = scale_;
  in.client = size();
  in.label1Text = Label1->sizeHint();
  in.label2Text = Label2->sizeHint();
  in.buttonHint = btCreateGallery->sizeHint();
  in.fieldHeightHint = fneGalleryFile->sizeHint().height();
  const TFormLayout r = ComputeFormLayout(in);
  Label1->setGeometry(r.Label1);
  fneGalleryFile->setGeometry(r.fneGalleryFile);
  Label2->setGeometry(r.Label2);
  deOutput->setGeometry(r.deOutput);
  btCreateGallery->setGeometry(r.btCreateGallery);
  mStatus->setGeometry(r.mStatus);
  Bevel1->setGeometry(r.Bevel1);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyLayout();
}

void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) ApplyLayout();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  if (const QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TForm1::fneGalleryFileAcceptFileName(QString& Value) {
  // Only an untouched output field gets a default; a blank counts as touched.
  if (!deOutput->Directory().isEmpty()) return;
  deOutput->SetDirectory(DefaultOutputFolder(Value));
}

void TForm1::btCreateGalleryClick() {
  if (building_) return;
  building_ = true;
  focusAfterBuild_ = QApplication::focusWidget();
  SetTakesInput(false);
  auto ui = std::make_shared<TWindowFrontEnd>(*this, fneGalleryFile->FileName(), deOutput->Directory());
  worker_ = std::thread([this, ui] {
    std::exception_ptr error;
    try {
      BuildOptions options;
      options.jobs = 0;  // every core
      GalleryBuild(*ui, Entries, options);
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(this, [this, error] { FinishBuild(error); }, Qt::QueuedConnection);
  });
}

void TForm1::FinishBuild(std::exception_ptr error) {
  if (worker_.joinable()) worker_.join();
  SetTakesInput(true);
  if (focusAfterBuild_) focusAfterBuild_->setFocus(Qt::OtherFocusReason);
  focusAfterBuild_ = nullptr;
  building_ = false;
  ReportException(this, error);
  emit BuildFinished();
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

void TForm1::SetTakesInput(bool takes) {
  fneGalleryFile->setEnabled(takes);
  deOutput->setEnabled(takes);
  btCreateGallery->setEnabled(takes);
}

void TForm1::ClearStatusLines() { mStatus->clear(); }

void TForm1::AppendStatusLine(const QString& line) {
  mStatus->appendPlainText(line);
  QScrollBar* bar = mStatus->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TForm1::ShowMessage(const QString& text) { ShowMessageBox(this, text); }

void TForm1::FocusAfterBuild(QWidget* control) { focusAfterBuild_ = control; }

void TForm1::closeEvent(QCloseEvent* event) {
  if (building_) {
    // Handled once the build has ended and the window takes input again.
    closePending_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!building_ && !DroppedExportFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
  if (!building_ && !DroppedExportFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QString path = DroppedExportFile(event->mimeData());
  if (building_ || path.isEmpty()) return;
  event->acceptProposedAction();
  // The same as confirming the file in the dialog.
  fneGalleryFile->AcceptFileName(path);
}

}  // namespace keldora
