/*
 * Lets the user pick the export file: Browse fills an open-file dialog from the field's text and
 * the remembered name filter, then passes the chosen path to AcceptFileName, where
 * OnAcceptFileName may rewrite or empty it before the field shows it. The dialog runs through the
 * replaceable dialog_, QFileDialog::getOpenFileName by default, and the filter a file was chosen
 * under is kept for the next time.
 */
#include "app/FileNameEdit.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>

namespace keldora {

namespace {

QString RunOpenFileDialog(QWidget* parent, const QString& initial, const QString& filter, QString& selected) {
  return QFileDialog::getOpenFileName(parent, QString(), initial, filter, &selected);
}

// Whether the name filter ("Label (*.a *.b)", or the patterns alone) lists a file named
// `name`; like the dialog, regardless of case.
bool FilterLists(const QString& filter, const QString& name) {
  QString patterns = filter;
  const qsizetype open = filter.lastIndexOf(u'('), close = filter.lastIndexOf(u')');
  // "Catalogue exports (*.txt *.csv *.tsv)" gives "*.txt *.csv *.tsv"; a filter without
  // parentheses is split as it stands.
  if (open >= 0 && close > open) patterns = filter.mid(open + 1, close - open - 1);
  for (const QString& pattern : patterns.split(u' ', Qt::SkipEmptyParts))
    if (QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive).match(name).hasMatch()) return true;
  return false;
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
  // When the folder does not exist, only the name is given: "/gone/list.csv" becomes "list.csv",
  // so the dialog is not pointed at a missing folder.
  return QDir(folder).exists() ? name : name.mid(slash + 1);
}

QString TFileNameEdit::DialogFilter() const {
  const QStringList filters = filter_.split(QStringLiteral(";;"));
  const QString last = chosenFilter_.isEmpty() ? filters.value(0) : chosenFilter_;
  const QString path = FileName().trimmed();
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  if (name.isEmpty() || FilterLists(last, name)) return last;
  // With the default filters and "out.csv", "Text files" hides the file, so "Catalogue exports" is
  // chosen.
  for (const QString& filter : filters)
    if (FilterLists(filter, name)) return filter;
  return last;
}

void TFileNameEdit::Browse() {
  QString selected = DialogFilter();
  const QString chosen = dialog_(window(), DialogInitialName(), filter_, selected);
  // Cancelling leaves both the field and the remembered filter unchanged.
  if (chosen.isEmpty()) return;
  chosenFilter_ = selected;
  AcceptFileName(chosen);
}

void TFileNameEdit::AcceptFileName(QString path) {
  if (OnAcceptFileName) OnAcceptFileName(path);
  if (!path.isEmpty()) SetFileName(path);
}

}  // namespace keldora
