// The output folder field: text box plus a browse button with a select-folder dialog.
#pragma once

#include <functional>

#include <QString>

#include "app/ButtonEdit.h"

namespace keldora {

// Where the select-folder dialog opens for a field's text: the nearest existing
// folder of the path, and the part below it, proposed as the name to choose.
struct FolderStart {
  QString folder, rest;
};
FolderStart FolderDialogStart(const QString& text);

class TDirectoryEdit : public ButtonEdit {
  Q_OBJECT

public:
  // Shows the select-folder dialog for the field's text; returns the chosen
  // folder, or empty when cancelled.
  using PickFile = std::function<QString(QWidget* parent, const QString& text)>;

  explicit TDirectoryEdit(QWidget* parent = nullptr);

  // The field's text, untrimmed.
  QString Directory() const;
  void SetDirectory(const QString& folder);

  void SetDialog(PickFile dialog) { dialog_ = std::move(dialog); }

protected:
  void Browse() override;

private:
  PickFile dialog_;
};

}  // namespace keldora
