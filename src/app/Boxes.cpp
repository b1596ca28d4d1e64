/*
 * Builds the program's modal boxes on QMessageBox: each box goes through PrepareBox for its title,
 * plain text and modality, then adds its own icon and buttons and runs exec() in place.
 * ReportException turns a caught exception into a message through ExceptionMessage and shows it as
 * the error report, whose text comes from ErrorReportText.
 */
#include "app/Boxes.h"

#include <cstdlib>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app/EAbort.h"

namespace keldora {

namespace {

// Qt labels break lines at LF; CR would show as a stray glyph.
QString ForDisplay(const QString& text) {
  // Only CR LF pairs are folded into LF; a lone CR is left as it is.
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

void PrepareBox(QMessageBox& box, const QString& text) {
  box.setWindowTitle(QCoreApplication::applicationName());
  // Plain text, so a message holding < or & from an exception or a path is shown as written rather
  // than read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(ForDisplay(text));
  box.setWindowModality(Qt::ApplicationModal);
}

}  // namespace

void ShowMessageBox(QWidget* parent, const QString& text) {
  QMessageBox box(parent);
  PrepareBox(box, text);
  box.setIcon(QMessageBox::NoIcon);
  QPushButton* ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  // The one button answers both Enter and Esc, so every way of dismissing the box ends the same.
  box.setEscapeButton(ok);
  box.exec();
}

bool AskToStopBuild(QWidget* parent) {
  QMessageBox box(parent);
  PrepareBox(box, QStringLiteral("A gallery is being built. Stop it and close the window?"));
  box.setIcon(QMessageBox::Question);
  // Every picture finished so far stays, so stopping is the safe answer as well as the asked one.
  QPushButton* stop = box.addButton(QStringLiteral("Stop"), QMessageBox::ActionRole);
  QPushButton* keep = box.addButton(QStringLiteral("Keep building"), QMessageBox::ActionRole);
  box.setDefaultButton(stop);
  box.setEscapeButton(keep);
  box.exec();
  // Any answer other than Stop, including Esc, gives false.
  return box.clickedButton() == stop;
}

QString ErrorReportText(const QString& message) {
  QString text = message;
  // "Disk full" becomes "Disk full."; "Done." and an empty message are left alone.
  if (!text.isEmpty() && !text.endsWith(u'.')) text += u'.';
  return text + QStringLiteral("\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Abort to kill the program.");
}

void ShowErrorReport(QWidget* parent, const QString& message) {
  QMessageBox box(parent);
  PrepareBox(box, ErrorReportText(message));
  box.setIcon(QMessageBox::Critical);
  // One role for both keeps them in this order on every desktop's button layout.
  QPushButton* ok = box.addButton(QStringLiteral("&OK"), QMessageBox::ActionRole);
  QPushButton* abort = box.addButton(QStringLiteral("Abort"), QMessageBox::ActionRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
  // _Exit ends the process at once, running no destructors or atexit handlers, with exit code 0.
  if (box.clickedButton() == abort) std::_Exit(0);
}

std::optional<QString> ExceptionMessage(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    // Rethrowing is the way to learn the type held by an exception_ptr; EAbort is caught before
    // std::exception, which it derives from, so it is never reported.
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    // what() is read as UTF-8.
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown exception");
  }
}

void ReportException(QWidget* parent, std::exception_ptr error) {
  if (const std::optional<QString> message = ExceptionMessage(error)) ShowErrorReport(parent, *message);
}

}  // namespace keldora
