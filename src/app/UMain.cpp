#include "app/UMain.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QUrl>

#include "app/Bevel.h"
#include "app/Boxes.h"
#include "app/CloseRequestWatch.h"
#include "app/DefaultFolder.h"
#include "app/DirectoryEdit.h"
#include "app/FileNameEdit.h"
#include "app/FormLayout.h"
#include "app/OutcomeTexts.h"
#include "app/StatusReasons.h"
#include "app/WindowFrontEnd.h"
#include "gallery/GalleryBuild.h"

namespace keldora {

namespace {

// The first local catalogue export (.txt, .csv, .tsv) among the dragged items, or empty.
QString DroppedExportFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    for (const char* ending : {".txt", ".csv", ".tsv"})
      if (path.endsWith(QLatin1String(ending), Qt::CaseInsensitive)) return path;
  }
  return {};
}

const QString kTitle = QStringLiteral("Keldora Gallery Maker");
const QString kCreateCaption = QStringLiteral("Create Gallery");
const QString kStopCaption = QStringLiteral("Stop");

// What a push button needs for `caption`, measured as the button measures its own, so
// that the button keeps one width whichever caption it shows.
QSize ButtonHintFor(const QPushButton* button, const QString& caption) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = caption;
  const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, caption);
  option.rect.setSize(text);
  return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button);
}
const QString kTitleDash = QStringLiteral(" \u2014 ");

// Copy or link only: a drop accepted as a Move lets the source delete the user's file.
bool AcceptAsCopy(QDropEvent* event) {
  if (event->possibleActions() & Qt::CopyAction) {
    event->setDropAction(Qt::CopyAction);
  } else if (event->possibleActions() & Qt::LinkAction) {
    event->setDropAction(Qt::LinkAction);
  } else {
    event->ignore();
    return false;
  }
  event->accept();
  return true;
}

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(kTitle);
  // Qt usually scales by the screen's dpi itself and reports 96 here; when it
  // does not, the design units are scaled by hand.
  if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
    scale_ = s->logicalDotsPerInch() / 96.0;
  CreateControls();
  setAcceptDrops(true);
  closeWatch_ = CloseRequestWatch::ForWindow(*this);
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
  btCreateGallery = Named(new QPushButton(kCreateCaption, this), "btCreateGallery");
  mStatus = Named(new QPlainTextEdit(this), "mStatus");
  Bevel1 = Named(new TBevel(this), "Bevel1");
  btOpenGallery = Named(new QPushButton(QStringLiteral("&Open gallery"), this), "btOpenGallery");
  btOpenGallery->setVisible(false);
  btOpenGallery->setAutoDefault(false);
  btOpenGallery->setToolTip(QStringLiteral("Open the gallery in the web browser (Ctrl+O)"));
  connect(btOpenGallery, &QPushButton::clicked, this, &TForm1::btOpenGalleryClick);
  auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
  connect(open, &QShortcut::activated, btOpenGallery, &QPushButton::click);  // nothing while disabled
  stopKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  stopKey_->setEnabled(false);
  connect(stopKey_, &QShortcut::activated, this, &TForm1::StopBuild);

  fneGalleryFile->SetButtonWidth(ScaleDesign(design::FieldButtonWidth, scale_));
  deOutput->SetButtonWidth(ScaleDesign(design::FieldButtonWidth, scale_));
  fneGalleryFile->OnAcceptFileName = [this](QString& value) { fneGalleryFileAcceptFileName(value); };

  btCreateGallery->setAutoDefault(false);
  btCreateGallery->setDefault(false);
  // Return and Enter press it as Space does, without making it the window's default.
  btCreateGallery->installEventFilter(this);
  connect(btCreateGallery, &QPushButton::clicked, this, &TForm1::btCreateGalleryClick);

  // The last build's outcome stays in the title until the inputs change. Return in
  // either field starts a build, as the button does.
  for (QLineEdit* edit : {fneGalleryFile->Edit(), deOutput->Edit()}) {
    connect(edit, &QLineEdit::returnPressed, this, [this] {
      if (!building_) StartBuild();
    });
    connect(edit, &QLineEdit::textChanged, this, [this] {
      if (!outcomeShown_ || building_) return;
      outcomeShown_ = false;
      UpdateTitle();
    });
  }
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  connect(quit, &QShortcut::activated, this, &TForm1::close);

  mStatus->setReadOnly(true);
  mStatus->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  mStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mStatus->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mStatus->setTabChangesFocus(true);
  mStatus->setAcceptDrops(false);
  statusReasons_ = new StatusReasons(mStatus);

  setTabOrder(fneGalleryFile, deOutput);
  setTabOrder(deOutput, btCreateGallery);
  setTabOrder(btCreateGallery, mStatus);
  setTabOrder(mStatus, btOpenGallery);
}

void TForm1::ApplyLayout() {
  FormLayoutInput in;
  in.scale = scale_;
  in.client = size();
  in.label1Text = Label1->sizeHint();
  in.label2Text = Label2->sizeHint();
  in.buttonHint = btCreateGallery->sizeHint().expandedTo(ButtonHintFor(btCreateGallery, kCreateCaption))
                     .expandedTo(ButtonHintFor(btCreateGallery, kStopCaption));
  in.fieldHeightHint = fneGalleryFile->sizeHint().height();
  in.openGalleryShown = !btOpenGallery->isHidden();
  in.openGalleryHint = btOpenGallery->sizeHint();
  setMinimumSize(MinimumClientSize(in));
  const FormLayout r = ComputeFormLayout(in);
  Label1->setGeometry(r.Label1);
  fneGalleryFile->setGeometry(r.fneGalleryFile);
  Label2->setGeometry(r.Label2);
  deOutput->setGeometry(r.deOutput);
  btCreateGallery->setGeometry(r.btCreateGallery);
  mStatus->setGeometry(r.mStatus);
  Bevel1->setGeometry(r.Bevel1);
  if (in.openGalleryShown) btOpenGallery->setGeometry(r.btOpenGallery);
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
  // While the inputs are checked the button still reads "Create Gallery": no stop then.
  if (!building_) StartBuild();
  else if (started_) StopBuild();
}

// The window turns to building only once the inputs have passed their checks
// (ShowBuildStarted): a box about them finds it as it was.
void TForm1::StartBuild() {
  if (building_) return;
  building_ = true;
  started_ = false;
  stopping_ = stopped_ = false;
  stop_ = false;
  done_ = failed_ = total_ = 0;
  counting_ = outcomeShown_ = false;
  UpdateTitle();
  focusAfterBuild_ = QApplication::focusWidget();
  auto ui = std::make_shared<WindowFrontEnd>(*this, fneGalleryFile->FileName(), deOutput->Directory());
  worker_ = std::thread([this, ui] {
    std::exception_ptr error;
    try {
      BuildOptions options;
      options.jobs = 0;  // every core
      options.stop = &stop_;
      GalleryBuild(*ui, Entries, options);
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this,
        [this, error, ui] {
          ui->FlushStatus();
          FinishBuild(error);
        },
        Qt::QueuedConnection);
  });
}

void TForm1::ShowBuildStarted(size_t total) {
  if (!building_) return;
  started_ = true;
  total_ = total;
  SetTakesInput(false);
  // Already asked to stop (closing the window while a big export loaded): it stays so.
  if (stopping_) {
    btCreateGallery->setEnabled(false);
    stopKey_->setEnabled(false);
  }
  // The gallery of the last build stays what the button opens until this one writes its own.
  btOpenGallery->setEnabled(false);
  UpdateTitle();
}

void TForm1::StopBuild() {
  if (!building_ || stopping_) return;
  stopping_ = true;
  stop_ = true;
  btCreateGallery->setEnabled(false);
  stopKey_->setEnabled(false);
  UpdateTitle();
}

void TForm1::btOpenGalleryClick() {
  if (galleryPage_.isEmpty()) return;
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(galleryPage_)))
    ShowMessageBox(this, QStringLiteral("No program was found to open \"%1\"").arg(galleryPage_));
}

void TForm1::FinishBuild(std::exception_ptr error) {
  if (worker_.joinable()) worker_.join();
  const bool started = std::exchange(started_, false);
  SetTakesInput(true);
  if (focusAfterBuild_) focusAfterBuild_->setFocus(Qt::OtherFocusReason);
  focusAfterBuild_ = nullptr;
  building_ = false;
  stopping_ = false;
  // A build past its input checks that did not get to its pages ends the status box with
  // why: the failure (a full disk, say), red like a failed picture's line, or how far it
  // got when it was stopped. The title says "stopped" either way. One that ended at an
  // input problem has said why in its box.
  const std::optional<QString> failure = started ? ExceptionMessage(error) : std::nullopt;
  if (failure) {
    stopped_ = true;
    AppendStatusLine(*failure);
    statusReasons_->MarkFailed(mStatus->blockCount() - 1);
  } else if (started && stopped_) {
    AppendStatusLine(StoppedLine(done_, total_));
  }
  outcomeShown_ = started && (failure || (!error && (counting_ || stopped_)));
  counting_ = false;
  if (!galleryPage_.isEmpty() && btOpenGallery->isHidden()) {
    // The status box gives up a row for the button; its last line stays in view.
    QScrollBar* bar = mStatus->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    btOpenGallery->setVisible(true);
    ApplyLayout();
    if (atEnd) bar->setValue(bar->maximum());
  }
  btOpenGallery->setEnabled(!galleryPage_.isEmpty());
  UpdateTitle();
  ReportException(this, error);
  emit BuildFinished();
  CloseIfPending();
}

void TForm1::ShowProgress(size_t done, size_t failed, size_t total) {
  if (!building_) return;
  counting_ = true;
  total_ = total;
  done_ = std::max(done_, done);
  failed_ = std::max(failed_, failed);
  UpdateTitle();
}

void TForm1::ShowStopped(size_t done, size_t total) {
  if (!building_) return;
  stopped_ = true;
  done_ = done;
  total_ = total;
}

void TForm1::ShowGalleryWritten(const QString& indexPage) {
  // Made absolute now, from the folder the build took a relative path from.
  if (building_) galleryPage_ = QFileInfo(indexPage).absoluteFilePath();
}

void TForm1::UpdateTitle() {
  QString title = kTitle;
  if (building_) {
    QStringList parts;
    if (counting_) parts << QStringLiteral("%1 of %2").arg(CountText(done_), CountText(total_));
    if (stopping_) parts << QStringLiteral("stopping");
    if (closePending_) parts << QStringLiteral("closing when this build ends");
    if (!parts.isEmpty()) title += kTitleDash + parts.join(QStringLiteral(", "));
  } else if (outcomeShown_ && stopped_) {
    title += kTitleDash + QStringLiteral("stopped, ") + DoneOfTotal(done_, total_);
  } else if (outcomeShown_) {
    title += kTitleDash + (failed_ == 0 ? QStringLiteral("done, %1 %2").arg(CountText(total_), PicturesWord(total_))
                                        : QStringLiteral("done, %1 of %2 %3 failed")
                                              .arg(CountText(failed_), CountText(total_), PicturesWord(total_)));
  }
  if (windowTitle() != title) setWindowTitle(title);
}

void TForm1::KeepCloseRequest() {
  closePending_ = true;
  UpdateTitle();
}

void TForm1::CloseIfPending() {
  if (!closePending_ || building_ || QApplication::activeModalWidget()) return;
  closePending_ = false;
  close();
}

bool TForm1::event(QEvent* event) {
  // A close request kept while a box was open is carried out once it has closed.
  if (event->type() == QEvent::WindowUnblocked && closePending_)
    QMetaObject::invokeMethod(this, &TForm1::CloseIfPending, Qt::QueuedConnection);
  return QWidget::event(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == btCreateGallery && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (!key->isAutoRepeat()) btCreateGallery->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// While a build runs the fields take no input and the button stops the build.
void TForm1::SetTakesInput(bool takes) {
  fneGalleryFile->setEnabled(takes);
  deOutput->setEnabled(takes);
  btCreateGallery->setText(takes ? kCreateCaption : kStopCaption);
  btCreateGallery->setEnabled(true);
  stopKey_->setEnabled(!takes);
}

void TForm1::ClearStatusLines() {
  statusReasons_->Clear();
  mStatus->clear();
}

void TForm1::ShowPictureProblem(int line, const QString& text, bool failed) { statusReasons_->Add(line, text, failed); }

void TForm1::AppendStatusLine(const QString& line) {
  mStatus->appendPlainText(line);
  QScrollBar* bar = mStatus->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TForm1::ShowMessage(const QString& text) { ShowMessageBox(this, text); }

void TForm1::FocusAfterBuild(QWidget* control) { focusAfterBuild_ = control; }

void TForm1::closeEvent(QCloseEvent* event) {
  if (building_) {
    event->ignore();
    // While a box is open the build is at its input checks and ends with the box; a
    // build already stopping ends with the conversions under way. Either way the
    // window closes then.
    QWidget* modal = QApplication::activeModalWidget();
    if (stopping_ || (modal && modal != this)) {
      KeepCloseRequest();
    } else if (!askingToStop_) {
      askingToStop_ = true;
      // Asked from the event loop rather than from within the close event.
      QMetaObject::invokeMethod(this, &TForm1::AskToStop, Qt::QueuedConnection);
    }
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::AskToStop() {
  const bool stop = !building_ || AskToStopBuild(this);
  askingToStop_ = false;
  // "Keep building" settles any close request heard meanwhile too.
  closePending_ = stop;
  if (stop) StopBuild();
  UpdateTitle();
  CloseIfPending();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!building_ && !DroppedExportFile(event->mimeData()).isEmpty()) AcceptAsCopy(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
  if (!building_ && !DroppedExportFile(event->mimeData()).isEmpty()) AcceptAsCopy(event);
}

void TForm1::dropEvent(QDropEvent* event) {
  const QString path = DroppedExportFile(event->mimeData());
  if (building_ || path.isEmpty() || !AcceptAsCopy(event)) return;
  // The same as confirming the file in the dialog.
  fneGalleryFile->AcceptFileName(path);
}

}  // namespace keldora
