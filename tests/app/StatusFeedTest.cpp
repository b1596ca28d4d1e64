// Status lines and the count sent from the build's threads while the window is busy:
// they reach the window gathered, in order, without one event per line.
#include <thread>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QTest>

#include "TestRegistry.h"
#include "app/StatusFeed.h"
#include "app/UMain.h"

using keldora::TForm1;

namespace {

// Counts the cross-thread calls the window receives.
struct CallCounter : QObject {
  int calls = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++calls;
    return false;
  }
};

}  // namespace

class StatusFeedTest : public QObject {
  Q_OBJECT

private slots:
  void linesFromBusyThreadsArriveGatheredAndInOrder() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    CallCounter counter;
    form.installEventFilter(&counter);
    auto feed = std::make_shared<keldora::StatusFeed>(form);

    // The window's thread is held here while the build sends all it has.
    constexpr int kLines = 20000;
    std::thread build([&] {
      feed->Clear();
      feed->Progress(0, 0, kLines);
      for (int i = 0; i < kLines; ++i) {
        feed->Append(QStringLiteral("Converting p%1").arg(i));
        feed->Progress(static_cast<size_t>(i + 1), 0, kLines);
      }
    });
    build.join();
    QTRY_COMPARE(form.mStatus->blockCount(), kLines);
    QTest::qWait(50);  // the feed's next frame finds nothing and rests

    const QStringList lines = form.mStatus->toPlainText().split(u'\n');
    QCOMPARE(lines.size(), kLines);
    for (int i : {0, 1, kLines / 2, kLines - 1}) QCOMPARE(lines[i], QStringLiteral("Converting p%1").arg(i));
    QVERIFY2(counter.calls <= 2, qPrintable(QString::number(counter.calls)));
    form.removeEventFilter(&counter);
  }
};

static apptest::Register<StatusFeedTest> registered;

#include "StatusFeedTest.moc"
