// Why pictures failed, or what was damaged in those that still converted, shown where
// the user reads the build: on the status box's own lines. Each such line is marked
// (red for a failed picture, amber for a damaged one) and shows "PATH: REASON" as its
// tooltip; the status lines themselves stay as they are. A line that is itself the
// reason, the fault that ended a build, is only coloured red.
#pragma once

#include <QHash>
#include <QSyntaxHighlighter>

class QPlainTextEdit;

namespace keldora {

class StatusReasons : public QSyntaxHighlighter {
  Q_OBJECT

public:
  explicit StatusReasons(QPlainTextEdit* box);

  void Clear();
  // `line` counts the status box's lines from 0: the failed picture's "...failed to open
  // the file" line, or a damaged one's "Converting NAME" line.
  void Add(int line, const QString& text, bool failed);
  // Colours `line` as a failed one, with nothing more to show when pointed at.
  void MarkFailed(int line) { Add(line, QString(), true); }
  // The reason on the line at `pos` in the box's viewport, or empty.
  QString ReasonAt(const QPoint& pos) const;

protected:
  void highlightBlock(const QString& text) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Reason {
    QString text;
    bool failed;
  };
  QPlainTextEdit* box_;
  QWidget* viewport_;
  QHash<int, Reason> reasons_;
};

}  // namespace keldora
