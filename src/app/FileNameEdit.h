// The export file field: text box plus a browse button with an open-file dialog.
#pragma once

#include <functional>

#include "app/ButtonEdit.h"

namespace keldora {

class TFileNameEdit : public ButtonEdit {
  Q_OBJECT

public:
  // Shows the open-file dialog; returns the chosen path, or empty when cancelled.
  // `filter` holds the dialog's name filters, ";;" between them; `selected` is the one in
  // effect when it opens and, when a file is chosen, becomes the one it was chosen under.
  using PickFile =
      std::function<QString(QWidget* parent, const QString& initial, const QString& filter, QString& selected)>;

  explicit TFileNameEdit(QWidget* parent = nullptr);

  // The path last confirmed or the text last typed, unchanged.
  QString FileName() const;
  void SetFileName(const QString& name);

  QString Filter() const { return filter_; }
  void SetFilter(const QString& filter) { filter_ = filter; }

  // Raised with a confirmed path before the field takes it; the handler may
  // change the value, and an emptied value leaves the field as it was.
  std::function<void(QString& value)> OnAcceptFileName;

  // What confirming `path` in the dialog does (also used for a dropped file).
  void AcceptFileName(QString path);

  void SetDialog(PickFile dialog) { dialog_ = std::move(dialog); }
  // What the dialog is pre-filled with for the current file name.
  QString DialogInitialName() const;
  // The name filter it opens on: the one last chosen, unless it hides the current file
  // while another lists it; then the first that does (a .csv export: the catalogue exports).
  QString DialogFilter() const;

protected:
  void Browse() override;

private:
  QString filter_ = QStringLiteral("Text files (*.txt);;Catalogue exports (*.txt *.csv *.tsv);;All files (*)");
  QString chosenFilter_;  // the filter of the last file chosen in the dialog; the first before that
  PickFile dialog_;
};

}  // namespace keldora
