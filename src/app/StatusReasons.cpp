#include "app/StatusReasons.h"

#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolTip>

namespace keldora {

StatusReasons::StatusReasons(QPlainTextEdit* box)
    : QSyntaxHighlighter(box->document()), box_(box), viewport_(box->viewport()) {
  viewport_->installEventFilter(this);
}

void StatusReasons::Clear() {
  if (reasons_.isEmpty()) return;
  reasons_.clear();
  rehighlight();
}

void StatusReasons::Add(int line, const QString& text, bool failed) {
  reasons_.insert(line, Reason{text, failed});
  // A line not in the box yet is marked when it arrives.
  const QTextBlock block = document()->findBlockByNumber(line);
  if (block.isValid()) rehighlightBlock(block);
}

QString StatusReasons::ReasonAt(const QPoint& pos) const {
  const QTextCursor at = box_->cursorForPosition(pos);
  // The nearest position may be on a line above: below the last line there is no reason.
  const QRect line = box_->cursorRect(at);
  if (pos.y() < line.top() || pos.y() > line.bottom()) return {};
  const auto it = reasons_.constFind(at.blockNumber());
  return it == reasons_.cend() ? QString() : it->text;
}

void StatusReasons::highlightBlock(const QString& text) {
  const auto it = reasons_.constFind(currentBlock().blockNumber());
  if (it == reasons_.cend()) return;
  QTextCharFormat format;
  const QColor colour = it->failed ? QColor(0xb0, 0x10, 0x10) : QColor(0x9a, 0x5a, 0x00);
  format.setForeground(colour);
  // Underlined only when pointing at it tells more.
  if (!it->text.isEmpty()) {
    format.setUnderlineStyle(QTextCharFormat::DotLine);
    format.setUnderlineColor(colour);
  }
  setFormat(0, static_cast<int>(text.size()), format);
}

bool StatusReasons::eventFilter(QObject* watched, QEvent* event) {
  // The viewport's events arrive while the box is being destroyed too: it is not asked here.
  if (watched == viewport_ && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString reason = ReasonAt(help->pos());
    if (reason.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), reason, viewport_);
    return true;
  }
  return QSyntaxHighlighter::eventFilter(watched, event);
}

}  // namespace keldora
