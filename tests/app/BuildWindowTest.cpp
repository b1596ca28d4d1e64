// Builds started from the window's button, on a small export, with every box answered.
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

#include "BoxWatcher.h"
#include "TestRegistry.h"
#include "app/DirectoryEdit.h"
#include "app/FileNameEdit.h"
#include "app/UMain.h"
#include "pictures/PictureFile.h"

using keldora::TForm1;

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  QCOMPARE(f.write(bytes), bytes.size());
}

// A 4 x 3 colour JPEG made with cjpeg from a hand-written PPM.
bool MakeJpeg(const QString& path) {
  const QString ppm = path + ".ppm";
  QByteArray bytes = "P6\n4 3\n255\n";
  for (int i = 0; i < 12; ++i) bytes += QByteArray(1, char(20 * i)) + char(200 - 10 * i) + char(90);
  QFile f(ppm);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
  f.close();
  return QProcess::execute(QStringLiteral("cjpeg"), {"-outfile", path, ppm}) == 0;
}

QStringList StatusLines(const TForm1& form) {
  const QString text = form.mStatus->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(u'\n');
}

const QString kTitle = QStringLiteral("Keldora Gallery Maker");
QString Titled(const QString& rest) { return kTitle + QStringLiteral(" \u2014 ") + rest; }

// Writes `bytes` into the named pipe once a reader has opened it; false when none
// came within the time. The reader may close it unread.
// A picture big enough that its conversion takes a good while next to 4 x 3 ones.
bool MakeBigJpeg(const QString& path) {
  constexpr int kSide = 4000;
  const QString ppm = path + ".ppm";
  QFile f(ppm);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(QByteArray("P6\n") + QByteArray::number(kSide) + " " + QByteArray::number(kSide) + "\n255\n");
  QByteArray row(kSide * 3, 0);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      row[3 * x] = char(x * 7 + y);
      row[3 * x + 1] = char(y * 3);
      row[3 * x + 2] = char((x ^ y) & 0xFF);
    }
    if (f.write(row) != row.size()) return false;
  }
  f.close();
  const bool ok = QProcess::execute(QStringLiteral("cjpeg"), {"-quality", "95", "-outfile", path, ppm}) == 0;
  QFile::remove(ppm);
  return ok;
}

// The picture opening hook's work: the output folder goes when that picture is opened,
// again while another worker still adds a file to it.
std::string g_removeWhenOpened, g_folderToRemove;
void RemoveFolderAtPicture(const std::string& path) {
  if (g_removeWhenOpened.empty() || path != g_removeWhenOpened) return;
  std::error_code error;
  for (int tries = 0; tries < 1000 && std::filesystem::exists(g_folderToRemove, error); ++tries)
    std::filesystem::remove_all(g_folderToRemove, error);
}

// Presses Create Gallery and waits for the build to end.
bool RunBuild(TForm1& form) {
  QSignalSpy finished(&form, &TForm1::BuildFinished);
  form.btCreateGallery->setFocus();
  QTest::mouseClick(form.btCreateGallery, Qt::LeftButton);
  return finished.count() == 1 || finished.wait(60000);
}

}  // namespace

class BuildWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> dir_;
  QString D(const QString& name) const { return dir_->path() + "/" + name; }

  // "%D" in a table cell stands for the scratch folder.
  QString Resolve(QString text) const { return text.replace(QStringLiteral("%D"), dir_->path()); }

private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("cjpeg")).isEmpty())
      QSKIP("cjpeg is not installed (Debian package libjpeg-turbo-progs)");
  }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    WriteBytes(D("export.txt"), "\"" + D("a.jpg").toUtf8() + "\",\"A caption\",\"x\",\"y\"\r\n");
    WriteBytes(D("plain-file"), "not a folder");
    QVERIFY(MakeJpeg(D("a.jpg")));
  }

  void inputProblems_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");  // object name of the field that gets the focus
    QTest::newRow("no export file") << "  " << "%D/out" << "Select a gallery file first" << "fneGalleryFile";
    QTest::newRow("missing export file") << "%D/none.txt" << "%D/out" << "The file \"%D/none.txt\" does not exist."
                                         << "btCreateGallery";
    QTest::newRow("export file is a folder") << "%D" << "%D/out" << "The file \"%D\" does not exist."
                                             << "btCreateGallery";
    QTest::newRow("export file is a picture")
        << "%D/a.jpg" << "%D/out" << "Failed to load \"%D/a.jpg\": \"a.jpg\" is a picture (JPEG), not a catalogue export"
        << "btCreateGallery";
    QTest::newRow("blank output folder") << " %D/export.txt " << " " << "Select an output directory" << "deOutput";
    QTest::newRow("output folder cannot be made")
        << "%D/export.txt" << "%D/plain-file/out" << "Failed to create directory \"%D/plain-file/out\""
        << "btCreateGallery";
  }
  void inputProblems() {
    QFETCH(QString, file);
    QFETCH(QString, output);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.mStatus->setPlainText(QStringLiteral("line of an earlier build"));
    form.fneGalleryFile->SetFileName(Resolve(file));
    form.deOutput->SetDirectory(Resolve(output));

    apptest::BoxWatcher watcher;
    // The box finds the window as it was: nothing greyed, the button not yet "Stop".
    bool enabledDuringBox = false;
    QString captionDuringBox;
    watcher.onBox = [&](const apptest::SeenBox&) {
      enabledDuringBox = form.fneGalleryFile->isEnabled() && form.deOutput->isEnabled();
      captionDuringBox = form.btCreateGallery->text();
    };
    QVERIFY(RunBuild(form));

    QCOMPARE(watcher.seen.size(), 1);
    QCOMPARE(watcher.seen[0].text, Resolve(message));
    QCOMPARE(watcher.seen[0].icon, int(QMessageBox::NoIcon));
    QVERIFY(enabledDuringBox);
    QCOMPARE(captionDuringBox, QStringLiteral("Create Gallery"));
    QCOMPARE(form.btCreateGallery->text(), QStringLiteral("Create Gallery"));
    QVERIFY(form.btCreateGallery->isEnabled() && form.fneGalleryFile->isEnabled() && form.deOutput->isEnabled());
    QVERIFY(form.btOpenGallery->isHidden());
    QCOMPARE(StatusLines(form), QStringList());
    // The window's focus child: it has the keyboard whenever the window is active.
    QWidget* focused = form.focusWidget();
    QVERIFY(focused);
    const bool inField = focused->parentWidget() && focused->parentWidget()->objectName() == focus;
    QVERIFY2(focused->objectName() == focus || inField, qPrintable(focused->objectName()));
    QVERIFY(!QDir(D("plain-file/out")).exists());
    QVERIFY(!QDir(D("out")).exists());
  }

  void buildShowsEveryStepAndWritesTheGallery() {
    // a converts; b and the m-entries name missing pictures, each one status line.
    QByteArray lines = "\"" + D("a.jpg").toUtf8() + "\",\"A caption\",\"x\",\"y\"\r\n";
    lines += "\"" + D("b.jpg").toUtf8() + "\",\"B\",\"y\",\"z\"\r\n";
    QStringList expected = {"Converting a", "Converting b", "...failed to open the file"};
    for (int i = 0; i < 30; ++i) {
      lines += "\"" + D(QStringLiteral("m%1.jpg").arg(i)).toUtf8() + "\",\"M\"\r\n";
      expected << QStringLiteral("Converting m%1").arg(i) << "...failed to open the file";
    }
    expected << "Creating index.html" << "Creating key_x.html" << "Creating key_y.html" << "Creating key_z.html";
    WriteBytes(D("export.txt"), lines);

    TForm1 form;
    form.show();
    form.fneGalleryFile->SetFileName("  " + D("export.txt") + " ");
    form.deOutput->SetDirectory(D("gallery/new"));
    apptest::BoxWatcher watcher;
    QVERIFY(RunBuild(form));

    QCOMPARE(watcher.seen.size(), 0);
    QCOMPARE(StatusLines(form), expected);
    QCOMPARE(form.Entries.size(), size_t(32));
    QCOMPARE(form.Entries[0].Caption, std::string("A caption"));
    for (const char* name : {"index.html", "key_x.html", "key_y.html", "key_z.html", "a.jpg", "tmb_a.jpg"})
      QVERIFY2(QFile::exists(D("gallery/new/") + name), name);
    QVERIFY(!QFile::exists(D("gallery/new/tmb_b.jpg")));
    const QScrollBar* bar = form.mStatus->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(form.btCreateGallery->isEnabled());
  }

  // Failed and damaged pictures: their lines are marked and carry the reason as a
  // tooltip; the other lines carry none, and the lines' text is as always.
  void failedLinesShowTheirReason() {
    QVERIFY(MakeBigJpeg(D("big.jpg")));
    QFile big(D("big.jpg"));
    QVERIFY(big.open(QIODevice::ReadOnly));
    WriteBytes(D("cut.jpg"), big.readAll().left(40000));  // cut in the scan data
    WriteBytes(D("png.jpg"), "\x89PNG\r\n\x1a\n");
    QByteArray lines;
    for (const char* name : {"a.jpg", "missing.jpg", "cut.jpg", "png.jpg"})
      lines += "\"" + D(name).toUtf8() + "\",\"c\"\r\n";
    WriteBytes(D("export.txt"), lines);

    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.fneGalleryFile->SetFileName(D("export.txt"));
    form.deOutput->SetDirectory(D("out"));
    apptest::BoxWatcher watcher;
    QVERIFY(RunBuild(form));
    QCOMPARE(watcher.seen.size(), 0);
    const QStringList expected = {"Converting a", "Converting missing", "...failed to open the file", "Converting cut",
                                  "Converting png", "...failed to open the file", "Creating index.html"};
    QCOMPARE(StatusLines(form), expected);
    QCOMPARE(form.windowTitle(), Titled("done, 2 of 4 pictures failed"));

    const QMap<int, QString> reasons = {
        {2, D("missing.jpg") + ": not found"},
        {3, D("cut.jpg") + ": premature end of JPEG data; the rest is grey"},
        {5, D("png.jpg") + ": not JPEG data, which its extension \".jpg\" names (it is PNG data)"}};
    QTextDocument* doc = form.mStatus->document();
    for (int line = 0; line < expected.size(); ++line) {
      const QTextBlock block = doc->findBlockByNumber(line);
      QTextCursor at(block);
      const QPoint pos = form.mStatus->cursorRect(at).center() + QPoint(4, 0);
      QHelpEvent help(QEvent::ToolTip, pos, form.mStatus->viewport()->mapToGlobal(pos));
      QToolTip::hideText();
      QTRY_VERIFY(!QToolTip::isVisible());
      QApplication::sendEvent(form.mStatus->viewport(), &help);
      const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
      QCOMPARE(shown, reasons.value(line));
      QCOMPARE(block.layout()->formats().isEmpty(), !reasons.contains(line));
    }
    // Below the last line there is nothing to explain.
    const QPoint below(10, form.mStatus->viewport()->height() - 4);
    QHelpEvent help(QEvent::ToolTip, below, form.mStatus->viewport()->mapToGlobal(below));
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    QApplication::sendEvent(form.mStatus->viewport(), &help);
    QVERIFY(!QToolTip::isVisible());

    // The next build starts with no reasons left from this one.
    WriteBytes(D("export.txt"), "\"" + D("a.jpg").toUtf8() + "\",\"c\"\r\n");
    QVERIFY(RunBuild(form));
    QCOMPARE(StatusLines(form), (QStringList{"Converting a", "Creating index.html"}));
    for (int line = 0; line < 2; ++line) QVERIFY(doc->findBlockByNumber(line).layout()->formats().isEmpty());
  }

  // A failure that ends the build part-way goes to the error report, and the status box
  // ends with it in a failed picture's red: a page the folder refuses, or the folder
  // itself gone once the pictures have begun (a folder fault, as a full disk is).
  void failureEndsTheBuildWithItsReason_data() {
    QTest::addColumn<bool>("folderRemoved");  // else index.html is a folder
    QTest::addColumn<QString>("reason");      // a regular expression; %D: the scratch folder
    QTest::addColumn<QString>("title");
    QTest::newRow("page refused") << false << "Cannot create file \"%D/out/index\\.html\": Is a directory"
                                  << "stopped, 3 of 3 pictures done";
    QTest::newRow("folder removed") << true << "Cannot create file \"%D/out/[^\"]+\": No such file or directory"
                                    << "stopped, [0-2] of 3 pictures done";
  }
  void failureEndsTheBuildWithItsReason() {
    QFETCH(bool, folderRemoved);
    QFETCH(QString, reason);
    QFETCH(QString, title);
    QByteArray lines;
    for (const char* name : {"missing.jpg", "a.jpg", "b.jpg"}) lines += "\"" + D(name).toUtf8() + "\",\"c\"\r\n";
    WriteBytes(D("export.txt"), lines);
    QVERIFY(MakeJpeg(D("b.jpg")));
    if (!folderRemoved) QVERIFY(QDir().mkpath(D("out/index.html")));
    // An earlier gallery, elsewhere: the failed build leaves it to "Open gallery".
    TForm1 form;
    form.show();
    form.fneGalleryFile->SetFileName(D("export.txt"));
    form.deOutput->SetDirectory(D("earlier"));
    QVERIFY(RunBuild(form));
    QVERIFY(form.btOpenGallery->isEnabled());

    form.deOutput->SetDirectory(D("out"));
    g_removeWhenOpened = folderRemoved ? D("b.jpg").toStdString() : std::string();
    g_folderToRemove = D("out").toStdString();
    keldora::SetPictureOpenedHookForTesting(RemoveFolderAtPicture);
    apptest::BoxWatcher watcher;
    QString lastLineAtBox;
    watcher.onBox = [&](const apptest::SeenBox&) {
      const QStringList now = StatusLines(form);
      lastLineAtBox = now.isEmpty() ? QString() : now.last();
    };
    const bool ran = RunBuild(form);
    keldora::SetPictureOpenedHookForTesting(nullptr);
    QVERIFY(ran);

    QCOMPARE(watcher.seen.size(), 1);
    QCOMPARE(watcher.seen[0].icon, int(QMessageBox::Critical));
    const QStringList shown = StatusLines(form);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(Resolve(reason))).match(shown.last()).hasMatch(),
             qPrintable(shown.join(" | ")));
    // The report's message is the line, and the line is there before the report.
    QVERIFY(watcher.seen[0].text.startsWith(shown.last() + ".\n\nPress OK to ignore"));
    QCOMPARE(lastLineAtBox, shown.last());
    QCOMPARE(shown.first(), QStringLiteral("Converting missing"));
    QCOMPARE(shown.value(1), QStringLiteral("...failed to open the file"));
    QTextDocument* doc = form.mStatus->document();
    const QList<QTextLayout::FormatRange> failedLine = doc->findBlockByNumber(1).layout()->formats();
    const QList<QTextLayout::FormatRange> reasonLine = doc->lastBlock().layout()->formats();
    QCOMPARE(reasonLine.size(), 1);
    QCOMPARE(reasonLine[0].length, int(shown.last().size()));
    QCOMPARE(reasonLine[0].format.foreground().color(), failedLine.value(0).format.foreground().color());
    QVERIFY(!reasonLine[0].format.fontUnderline());  // nothing more to point at

    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(Titled(title))).match(form.windowTitle()).hasMatch(),
             qPrintable(form.windowTitle()));
    QVERIFY(form.isVisible());
    QCOMPARE(form.btCreateGallery->text(), QStringLiteral("Create Gallery"));
    QVERIFY(form.btCreateGallery->isEnabled() && form.fneGalleryFile->isEnabled() && form.deOutput->isEnabled());
    QVERIFY(form.btOpenGallery->isEnabled());
    QCOMPARE(form.GalleryPage(), D("earlier/index.html"));
  }

  void closeRequestWaitsForTheBuild() {
    TForm1 form;
    form.show();
    apptest::BoxWatcher watcher;
    bool closedDuringBuild = true;
    QString titleDuringBuild;
    watcher.onBox = [&](const apptest::SeenBox&) {
      form.close();
      closedDuringBuild = !form.isVisible();
      titleDuringBuild = form.windowTitle();
    };
    QVERIFY(RunBuild(form));
    QCOMPARE(watcher.seen.size(), 1);
    QVERIFY(!closedDuringBuild);
    QCOMPARE(titleDuringBuild, Titled("closing when this build ends"));
    QCOMPARE(StatusLines(form), QStringList());
    QTRY_VERIFY(!form.isVisible());
  }

  void closeRequestKeptWhileTheErrorReportIsOpen() {
    QVERIFY(QDir().mkpath(D("out/index.html")));  // the report comes after the build
    TForm1 form;
    form.show();
    form.fneGalleryFile->SetFileName(D("export.txt"));
    form.deOutput->SetDirectory(D("out"));
    apptest::BoxWatcher watcher;
    bool visibleAfterRequest = false;
    watcher.onBox = [&](const apptest::SeenBox&) {
      form.KeepCloseRequest();  // what the window hears of a window manager's close box
      visibleAfterRequest = form.isVisible();
    };
    QVERIFY(RunBuild(form));
    QCOMPARE(watcher.seen.size(), 1);
    QVERIFY(visibleAfterRequest);
    QTRY_VERIFY(!form.isVisible());
  }

  // The first picture is a big one: while it converts on one worker, the small ones
  // finish on the other.
  void titleCountsPicturesAsTheyFinish() {
    if (std::thread::hardware_concurrency() < 2) QSKIP("needs two workers: this machine has one core");
    QVERIFY(MakeBigJpeg(D("slow.jpg")));
    QByteArray lines = "\"" + D("slow.jpg").toUtf8() + "\",\"S\",\"x\"\r\n";
    QStringList expected = {"Converting slow"};
    for (int i = 0; i < 5; ++i) {
      const QString name = QStringLiteral("m%1").arg(i);
      QVERIFY(MakeJpeg(D(name + ".jpg")));
      lines += "\"" + D(name + ".jpg").toUtf8() + "\",\"M\"\r\n";
      expected << "Converting " + name;
    }
    lines += "\"" + D("gone.jpg").toUtf8() + "\",\"G\"\r\n";
    expected << "Converting gone" << "...failed to open the file" << "Creating index.html" << "Creating key_x.html";
    WriteBytes(D("export.txt"), lines);

    TForm1 form;
    form.show();
    form.fneGalleryFile->SetFileName(D("export.txt"));
    form.deOutput->SetDirectory(D("out"));
    QStringList titles;
    connect(&form, &QWidget::windowTitleChanged, this, [&](const QString& t) { titles << t; });
    apptest::BoxWatcher watcher;
    QSignalSpy finished(&form, &TForm1::BuildFinished);
    QTest::mouseClick(form.btCreateGallery, Qt::LeftButton);

    // Six of seven are done while the first entry still waits: its line stands alone.
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), Titled("6 of 7"), 30000);
    QCOMPARE(StatusLines(form), QStringList{"Converting slow"});
    QVERIFY(finished.count() == 1 || finished.wait(30000));

    QCOMPARE(watcher.seen.size(), 0);
    QCOMPARE(StatusLines(form), expected);  // nothing about the count or the close
    QVERIFY(QFile::exists(D("out/tmb_m4.jpg")));
    QVERIFY(QFile::exists(D("out/key_x.html")));
    QCOMPARE(titles.value(0), Titled("0 of 7"));
    int last = -1;
    for (const QString& t : titles) {
      static const QRegularExpression count(QStringLiteral("\u2014 (\\d+) of 7"));
      const QRegularExpressionMatch m = count.match(t);
      if (!m.hasMatch()) continue;
      QVERIFY2(m.captured(1).toInt() >= last, qPrintable(titles.join(" | ")));
      last = m.captured(1).toInt();
    }
    QCOMPARE(last, 7);
    QVERIFY(form.isVisible());
    QCOMPARE(form.windowTitle(), Titled("done, 1 of 7 pictures failed"));
    form.deOutput->Edit()->insert(QStringLiteral("2"));  // the next edit clears it
    QCOMPARE(form.windowTitle(), kTitle);
  }

  void titleAfterOtherEnds() {
    TForm1 form;
    form.show();
    form.fneGalleryFile->SetFileName(D("export.txt"));
    form.deOutput->SetDirectory(D("out"));
    apptest::BoxWatcher watcher;
    QVERIFY(RunBuild(form));
    QCOMPARE(form.windowTitle(), Titled("done, 1 picture"));
    // A build that stops at a message shows no outcome.
    form.deOutput->SetDirectory(QString());
    QVERIFY(RunBuild(form));
    QCOMPARE(watcher.seen.size(), 1);
    QCOMPARE(form.windowTitle(), kTitle);
  }

  void createDirFailureAlsoGoesToStandardOutput() {
    TForm1 form;
    form.fneGalleryFile->SetFileName(D("export.txt"));
    form.deOutput->SetDirectory(D("plain-file/out"));
    apptest::BoxWatcher watcher;

    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int capture = ::open(D("stdout.txt").toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(capture, STDOUT_FILENO);
    ::close(capture);
    const bool ranWithStdout = RunBuild(form);
    ::close(STDOUT_FILENO);  // now a process without standard output
    const bool ranWithout = RunBuild(form);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    QVERIFY(ranWithStdout && ranWithout);
    QFile out(D("stdout.txt"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray line = "Failed to create directory \"" + D("plain-file/out").toUtf8() + "\"\n";
    // Only the build's line, not whatever the test log wrote meanwhile.
    QCOMPARE(out.readAll().left(line.size()), line);
    QCOMPARE(watcher.seen.size(), 2);
    QCOMPARE(watcher.seen[1].text, QString::fromUtf8(line.chopped(1)));
  }
};

static apptest::Register<BuildWindowTest> registered;

#include "BuildWindowTest.moc"
