#include "app/DirectoryEdit.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace keldora {

namespace {

// Qt's dialog starts in `start` when it is a folder and otherwise opens its
// parent with the rest of the text filled in.
QString RunFolderDialog(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, QString(), start);
}

}  // namespace

TDirectoryEdit::TDirectoryEdit(QWidget* parent) : TButtonEdit(parent), dialog_(RunFolderDialog) {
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
