#include "app/FileNameEdit.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace keldora {

namespace {

QString RunOpenFileDialog(QWidget* parent, const QString& initial, const QString& filter) {
  QString first = filter.section(QStringLiteral(";;"), 0, 0);
  return QFileDialog::getOpenFileName(parent, QString(), initial, filter, &first);
}

}  // namespace

TFileNameEdit::TFileNameEdit(QWidget* parent) : ButtonEdit(parent), dialog_(RunOpenFileDialog) {
  Button()->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
}

QString TFileNameEdit::FileName() const { return Edit()->text(); }

void TFileNameEdit::SetFileName(const QString& name) {
  if (Edit()->text() != name) Edit()->setText(name);
}

QString TFileNameEdit::DialogInitialName() const {
  const QString name = FileName();
  const qsizetype slash = name.lastIndexOf(u'/');
  if (slash < 0) return name;
  const QString folder = slash == 0 ? QStringLiteral("/") : name.left(slash);
  return QDir(folder).exists() ? name : name.mid(slash + 1);
}

void TFileNameEdit::Browse() {
  const QString chosen = dialog_(window(), DialogInitialName(), filter_);
  if (!chosen.isEmpty()) AcceptFileName(chosen);
}

void TFileNameEdit::AcceptFileName(QString path) {
  if (OnAcceptFileName) OnAcceptFileName(path);
  if (!path.isEmpty()) SetFileName(path);
}

}  // namespace keldora
