// The error report: its text, the box, the catch in the event loop, and Abort.
#include <cstdio>
#include <stdexcept>

#include <QMessageBox>
#include <QProcess>
#include <QTest>

#include "BoxWatcher.h"
#include "TestRegistry.h"
#include "app/Boxes.h"
#include "app/EAbort.h"

namespace {

// An object whose event handler fails the way a handler of the window could.
class Failing : public QObject {
public:
  // fail is called for each QEvent::User event, so each test sets what the handler throws.
  std::function<void()> fail;
  bool event(QEvent* e) override {
    // Other event types never reach fail, and every event still goes on to QObject::event.
    if (e->type() == QEvent::User) fail();
    return QObject::event(e);
  }
};

// kTail follows every message with CRLF line ends as ErrorReportText builds it; the box itself
// shows plain "\n" ends.
const char* const kTail = "Press OK to ignore and risk data corruption.\r\nPress Abort to kill the program.";

}  // namespace

namespace apptest {

// The child process of abortEndsTheProcessWithExitCodeZero.
int RunAbortChild() {
  // The child shows the report with Abort chosen; if Abort ends the process, puts and return 3
  // never run, which the parent checks through the output and exit code 0.
  BoxWatcher watcher(QStringLiteral("Abort"));
  keldora::ShowErrorReport(nullptr, QStringLiteral("Disk on fire"));
  std::puts("still running after Abort");
  return 3;
}

}  // namespace apptest

class ErrorReportTest : public QObject {
  Q_OBJECT

private slots:
  void reportText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    // A message gets one full stop, a blank line and kTail: "Disk full." gets no second stop, and
    // an empty message gets no stop at all.
    QTest::newRow("full stop added") << "File not open" << QString("File not open.\r\n\r\n") + kTail;
    QTest::newRow("full stop kept single") << "Disk full." << QString("Disk full.\r\n\r\n") + kTail;
    QTest::newRow("empty message") << "" << QString("\r\n\r\n") + kTail;
  }
  void reportText() {
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(keldora::ErrorReportText(message), text);
  }

  void handlerFailureIsReportedAndTheLoopGoesOn() {
    apptest::BoxWatcher watcher;
    Failing target;
    // A standard exception thrown in an event handler is caught in the event loop, and its what()
    // text becomes the message.
    target.fail = [] { throw std::runtime_error("File not open"); };
    QEvent e(QEvent::User);
    QCoreApplication::sendEvent(&target, &e);
    // QTRY_COMPARE waits, since the box may appear only after sendEvent has returned.
    QTRY_COMPARE(watcher.seen.size(), 1);
    const apptest::SeenBox& box = watcher.seen[0];
    QCOMPARE(box.title, QStringLiteral("test_app"));
    QCOMPARE(box.text, QStringLiteral("File not open.\n\nPress OK to ignore and risk data corruption.\n"
                                      "Press Abort to kill the program."));
    QCOMPARE(box.icon, int(QMessageBox::Critical));
    QCOMPARE(box.buttons, (QStringList{"&OK", "Abort"}));
    QCOMPARE(box.defaultButton, QStringLiteral("&OK"));
    QCOMPARE(box.escapeButton, QStringLiteral("&OK"));
    // Still serving events.
    bool ran = false;
    // A zero-delay timer that fires shows the event loop kept running after the report.
    QTimer::singleShot(0, [&] { ran = true; });
    QTRY_VERIFY(ran);
  }

  void silentAbortIsNotReported() {
    apptest::BoxWatcher watcher;
    Failing target;
    // EAbort is swallowed without a box; the 100 ms wait gives a late box time to appear.
    target.fail = [] { throw keldora::EAbort(); };
    QEvent e(QEvent::User);
    QCoreApplication::sendEvent(&target, &e);
    QTest::qWait(100);
    QCOMPARE(watcher.seen.size(), 0);
  }

  void messageBoxHasOneOkButtonAndNoIcon() {
    apptest::BoxWatcher watcher;
    // The plain message box is checked without waiting, so it has been seen by the time
    // ShowMessageBox returns.
    keldora::ShowMessageBox(nullptr, QStringLiteral("Select a gallery file first"));
    QCOMPARE(watcher.seen.size(), 1);
    const apptest::SeenBox& box = watcher.seen[0];
    QCOMPARE(box.title, QStringLiteral("test_app"));
    QCOMPARE(box.text, QStringLiteral("Select a gallery file first"));
    QCOMPARE(box.icon, int(QMessageBox::NoIcon));
    QCOMPARE(box.buttons, QStringList{"&OK"});
    QCOMPARE(box.defaultButton, QStringLiteral("&OK"));
    QCOMPARE(box.escapeButton, QStringLiteral("&OK"));
  }

  void abortEndsTheProcessWithExitCodeZero() {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable marks the started copy of this program as the abort child.
    env.insert(QStringLiteral("APPTEST_ABORT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    // 30 seconds is the limit for the child to finish before the test fails.
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(!child.readAllStandardOutput().contains("still running"));
  }
};

static apptest::Register<ErrorReportTest> registered;

#include "ErrorReportTest.moc"
