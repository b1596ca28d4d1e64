// The main window: the two fields, the button, the status box and the entries
// of the last build.
#pragma once

#include <exception>
#include <thread>
#include <vector>

#include <QWidget>

#include "gallery/Entry.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace keldora {

class TBevel;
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
  std::vector<TEntry> Entries;  // written only by the build, read once it has ended

  // Design units to pixels, fixed at creation.
  double Scale() const { return scale_; }
  bool Building() const { return building_; }

  // Called on the window's thread by the build's front end.
  void ClearStatusLines();
  void AppendStatusLine(const QString& line);
  void ShowMessage(const QString& text);
  void FocusAfterBuild(QWidget* control);

signals:
  void BuildFinished();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void btCreateGalleryClick();
  void fneGalleryFileAcceptFileName(QString& Value);

  void CreateControls();
  void ApplyLayout();
  void SetTakesInput(bool takes);
  void FinishBuild(std::exception_ptr error);

  double scale_ = 1.0;
  bool shown_ = false;
  bool building_ = false;
  bool closePending_ = false;
  QWidget* focusAfterBuild_ = nullptr;
  std::thread worker_;
};

}  // namespace keldora
