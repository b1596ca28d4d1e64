// The two modal boxes of the program: the message box for input problems and
// the error report for failures that escape an event handler.
#pragma once

#include <exception>
#include <optional>

#include <QString>

class QWidget;

namespace keldora {

// Modal, titled with the application's name, no icon, one "&OK" button.
void ShowMessageBox(QWidget* parent, const QString& text);

// Asked when the window is closed during a build: true for "Stop" (the default),
// false for "Keep building" (also Esc and the close box).
bool AskToStopBuild(QWidget* parent);

// The report's text, lines ended by CR LF: the message with a full stop added
// unless it is empty or has one, an empty line, then the two choices.
QString ErrorReportText(const QString& message);

// Shows the report for `message`. OK, Esc or the close box return; Abort ends
// the process at once with exit code 0.
void ShowErrorReport(QWidget* parent, const QString& message);

// What the report says of a caught exception; nothing for none, nor for EAbort.
std::optional<QString> ExceptionMessage(std::exception_ptr error);

// The report for any caught exception; EAbort is dropped without a word.
void ReportException(QWidget* parent, std::exception_ptr error);

}  // namespace keldora
