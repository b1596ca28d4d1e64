// The main window: the two fields, the button, the status box and the entries
// of the last build.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <QWidget>

#include "gallery/Entry.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QShortcut;

namespace keldora {

class StatusReasons;
class TBevel;
class CloseRequestWatch;
class TDirectoryEdit;
class TFileNameEdit;

class TForm1 : public QWidget {
  Q_OBJECT

public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QLabel* Label1;
  TFileNameEdit* fneGalleryFile;
  QLabel* Label2;
  TDirectoryEdit* deOutput;
  QPushButton* btCreateGallery;
  QPlainTextEdit* mStatus;
  TBevel* Bevel1;
  // Shown once a build has written a gallery; it opens the index page in the browser.
  QPushButton* btOpenGallery;
  EntryList Entries;  // written only by the build, read once it has ended

  // Design units to pixels, fixed at creation.
  double Scale() const { return scale_; }
  // From the button's press to the build's end, its input checks included.
  bool Building() const { return building_; }

  // Called on the window's thread by the build's front end.
  void ClearStatusLines();
  void AppendStatusLine(const QString& line);
  void ShowMessage(const QString& text);
  // The inputs passed their checks: from now until the build ends the fields take no
  // input and the button stops the build.
  void ShowBuildStarted(size_t total);
  void FocusAfterBuild(QWidget* control);
  // Why the picture of status line `line` failed, or what was damaged in it.
  void ShowPictureProblem(int line, const QString& text, bool failed);
  // Pictures converted so far; calls may come out of order, the highest count holds.
  void ShowProgress(size_t done, size_t failed, size_t total);
  void ShowStopped(size_t done, size_t total);
  void ShowGalleryWritten(const QString& indexPage);

  // Esc and the button while a build runs: no further picture starts, the build ends
  // once the conversions under way have.
  void StopBuild();
  bool Stopping() const { return stopping_; }
  // The index page the last build wrote, or empty.
  QString GalleryPage() const { return galleryPage_; }

  // A close request that came while a modal box or dialog was open: the toolkit
  // drops those, so it is kept here and carried out once the window takes input.
  void KeepCloseRequest();
  bool ClosePending() const { return closePending_; }

signals:
  void BuildFinished();

protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void btCreateGalleryClick();
  void btOpenGalleryClick();
  void StartBuild();
  void AskToStop();
  void fneGalleryFileAcceptFileName(QString& Value);

  void CreateControls();
  void ApplyLayout();
  void SetTakesInput(bool takes);
  void FinishBuild(std::exception_ptr error);
  void UpdateTitle();
  void CloseIfPending();

  double scale_ = 1.0;
  bool shown_ = false;
  bool building_ = false;
  bool started_ = false;  // the running build is past its input checks
  bool closePending_ = false;
  bool stopping_ = false, askingToStop_ = false;
  std::atomic<bool> stop_{false};  // read by the build's threads
  QShortcut* stopKey_ = nullptr;
  QString galleryPage_;
  QWidget* focusAfterBuild_ = nullptr;
  // The count of the running build, and whether the last build's outcome is shown.
  size_t done_ = 0, failed_ = 0, total_ = 0;
  bool counting_ = false, outcomeShown_ = false, stopped_ = false;
  std::unique_ptr<CloseRequestWatch> closeWatch_;
  StatusReasons* statusReasons_ = nullptr;  // owned by the status box's document
  std::thread worker_;
};

}  // namespace keldora
