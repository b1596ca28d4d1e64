#include "app/DirectoryEdit.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace keldora {

namespace {

// Qt's own folder dialog, which refuses a folder that does not exist yet. This one
// takes a new name as well (the build creates the folder), so that the proposed
// default can be chosen as it stands.
class FolderDialog : public QFileDialog {
public:
  FolderDialog(QWidget* parent, const FolderStart& start) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::ShowDirsOnly);
    setFileMode(QFileDialog::Directory);
    setDirectory(start.folder);
    name_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (auto* box = findChild<QDialogButtonBox*>()) {
      for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) choose_ = b;
    }
    // Without the parts to work with, the dialog stays as Qt made it.
    if (!name_ || !choose_) return;
    choose_->installEventFilter(this);
    if (!start.rest.isEmpty()) selectFile(start.rest);
  }

  QString Chosen() const { return chosen_.isEmpty() ? selectedFiles().value(0) : chosen_; }

  void accept() override {
    const QString fresh = NewFolder();
    if (fresh.isEmpty()) return QFileDialog::accept();
    chosen_ = fresh;
    QDialog::accept();
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt disables "Choose" for a name that does not exist; a new name is fine here.
    if (watched == choose_ && event->type() == QEvent::EnabledChange && !choose_->isEnabled() &&
        !NewFolder().isEmpty())
      choose_->setEnabled(true);
    return QFileDialog::eventFilter(watched, event);
  }

private:
  // The folder the typed name stands for, when nothing exists under it yet.
  QString NewFolder() const {
    if (!name_ || !choose_) return {};
    const QString text = name_->text();
    if (text.trimmed().isEmpty() || text.contains(u'"')) return {};
    const QString path = QDir::cleanPath(directory().absoluteFilePath(text));
    return QFileInfo::exists(path) ? QString() : path;
  }

  QLineEdit* name_ = nullptr;
  QAbstractButton* choose_ = nullptr;
  QString chosen_;
};

QString RunFolderDialog(QWidget* parent, const QString& text) {
  FolderDialog dialog(parent, FolderDialogStart(text));
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.Chosen();
}

}  // namespace

FolderStart FolderDialogStart(const QString& text) {
  if (text.isEmpty()) return {QDir::currentPath(), {}};
  QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(text));
  QString rest;
  while (!QFileInfo(folder).isDir()) {
    const QFileInfo here(folder);
    const QString parent = here.path();
    if (parent == folder) break;  // the root itself is missing: nothing more to climb
    rest = rest.isEmpty() ? here.fileName() : here.fileName() + u'/' + rest;
    folder = parent;
  }
  return {folder, rest};
}

TDirectoryEdit::TDirectoryEdit(QWidget* parent) : ButtonEdit(parent), dialog_(RunFolderDialog) {
  Button()->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
}

QString TDirectoryEdit::Directory() const { return Edit()->text(); }

void TDirectoryEdit::SetDirectory(const QString& folder) {
  if (Edit()->text() != folder) Edit()->setText(folder);
}

void TDirectoryEdit::Browse() {
  const QString chosen = dialog_(window(), Directory());
  if (!chosen.isEmpty()) SetDirectory(chosen);
}

}  // namespace keldora
