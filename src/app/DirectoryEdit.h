// The output folder field: text box plus a browse button with a select-folder dialog.
#pragma once

#include <functional>

#include "app/ButtonEdit.h"

namespace keldora {

class TDirectoryEdit : public TButtonEdit {
  Q_OBJECT

public:
  // Shows the select-folder dialog; returns the chosen folder, or empty when cancelled.
  using TDialog = std::function<QString(QWidget* parent, const QString& start)>;

  explicit TDirectoryEdit(QWidget* parent = nullptr);

  // The field's text, untrimmed.
  QString Directory() const;
  void SetDirectory(const QString& folder);

  void SetDialog(TDialog dialog) { dialog_ = std::move(dialog); }

protected:
  void Browse() override;

private:
  TDialog dialog_;
};

}  // namespace keldora
