// The default output folder, the two fields' dialogs and a dropped export file.
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "TestRegistry.h"
#include "app/DefaultFolder.h"
#include "app/DirectoryEdit.h"
#include "app/FileNameEdit.h"
#include "app/UMain.h"

using keldora::TForm1;

namespace {

// Makes the file field's browse button "choose" each path in turn.
void PickInDialog(TForm1& form, const QString& path) {
  form.fneGalleryFile->SetDialog([path](QWidget*, const QString&, const QString&) { return path; });
  QTest::mouseClick(form.fneGalleryFile->Button(), Qt::LeftButton);
}

}  // namespace

class DefaultFolderTest : public QObject {
  Q_OBJECT

private slots:
  void directoryPart_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("output");
    QTest::newRow("linux") << "/home/ann/Photos/export.txt" << "/home/ann/Photos" << "/home/ann/Photos/output";
    QTest::newRow("linux root") << "/export.txt" << "/" << "/output";
    QTest::newRow("windows folder") << R"(C:\Photos\export.txt)" << R"(C:\Photos)" << R"(C:\Photos/output)";
    QTest::newRow("drive root") << R"(C:\export.txt)" << R"(C:\)" << R"(C:\/output)";
    QTest::newRow("network share") << R"(\\server\share\export.txt)" << R"(\\server\share)"
                                   << R"(\\server\share/output)";
    QTest::newRow("drive without slash") << "D:export.txt" << "D:" << "D:/output";
    QTest::newRow("doubled slash stays") << "/a//export.txt" << "/a//" << "/a//output";
  }
  void directoryPart() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, output);
    QCOMPARE(keldora::DirectoryPart(path), folder);
    QCOMPARE(keldora::DefaultOutputFolder(path), output);
  }

  void pickingAFileInTheWindow_data() {
    QTest::addColumn<QString>("outputBefore");
    QTest::addColumn<QStringList>("picks");  // an empty pick is a cancelled dialog
    QTest::addColumn<QString>("fileAfter");
    QTest::addColumn<QString>("outputAfter");
    QTest::newRow("empty field gets the default")
        << "" << QStringList{"/home/ann/Photos/export.txt"} << "/home/ann/Photos/export.txt"
        << "/home/ann/Photos/output";
    QTest::newRow("a single blank is kept") << " " << QStringList{"/home/ann/export.txt"} << "/home/ann/export.txt"
                                            << " ";
    QTest::newRow("typed folder is kept") << "/srv/www" << QStringList{"/home/ann/export.txt"}
                                          << "/home/ann/export.txt" << "/srv/www";
    QTest::newRow("earlier default is kept")
        << "" << QStringList{"/first/a.txt", "/second/b.txt"} << "/second/b.txt" << "/first/output";
    QTest::newRow("root folder") << "" << QStringList{"/export.txt"} << "/export.txt" << "/output";
    QTest::newRow("windows path") << "" << QStringList{R"(C:\Photos\export.txt)"} << R"(C:\Photos\export.txt)"
                                  << R"(C:\Photos/output)";
    QTest::newRow("cancelled dialog") << "" << QStringList{""} << "" << "";
  }
  void pickingAFileInTheWindow() {
    QFETCH(QString, outputBefore);
    QFETCH(QStringList, picks);
    QFETCH(QString, fileAfter);
    QFETCH(QString, outputAfter);
    TForm1 form;
    form.deOutput->SetDirectory(outputBefore);
    for (const QString& pick : picks) PickInDialog(form, pick);
    QCOMPARE(form.fneGalleryFile->FileName(), fileAfter);
    QCOMPARE(form.fneGalleryFile->Edit()->text(), fileAfter);
    QCOMPARE(form.deOutput->Directory(), outputAfter);
  }

  void typingNeverRaisesTheEvent() {
    TForm1 form;
    form.show();
    const QString typed = QStringLiteral("  /home/ann/Photos/export.txt ");
    QTest::keyClicks(form.fneGalleryFile->Edit(), typed);
    QCOMPARE(form.fneGalleryFile->FileName(), typed);
    QCOMPARE(form.deOutput->Directory(), QString());
  }

  void eventSeesTheOldFieldAndMayChangeTheValue() {
    keldora::TFileNameEdit edit;
    edit.SetFileName(QStringLiteral("/old.txt"));
    QString fieldDuringEvent, valueInEvent;
    edit.OnAcceptFileName = [&](QString& value) {
      fieldDuringEvent = edit.FileName();
      valueInEvent = value;
      value = QStringLiteral("/changed.txt");
    };
    edit.SetDialog([](QWidget*, const QString&, const QString&) { return QStringLiteral("/picked.txt"); });
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    QCOMPARE(fieldDuringEvent, QStringLiteral("/old.txt"));
    QCOMPARE(valueInEvent, QStringLiteral("/picked.txt"));
    QCOMPARE(edit.FileName(), QStringLiteral("/changed.txt"));

    edit.OnAcceptFileName = [](QString& value) { value.clear(); };
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    QCOMPARE(edit.FileName(), QStringLiteral("/changed.txt"));
  }

  void dialogsStartFromTheFields() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    keldora::TFileNameEdit file;
    QString initial, filter;
    file.SetDialog([&](QWidget*, const QString& i, const QString& f) {
      initial = i;
      filter = f;
      return QString();
    });
    file.SetFileName(dir.path() + "/export.txt");
    QTest::mouseClick(file.Button(), Qt::LeftButton);
    QCOMPARE(initial, dir.path() + "/export.txt");  // folder exists: the whole name
    QCOMPARE(filter, QStringLiteral("Text files (*.txt)"));
    file.SetFileName(dir.path() + "/missing/export.txt");
    QTest::mouseClick(file.Button(), Qt::LeftButton);
    QCOMPARE(initial, QStringLiteral("export.txt"));  // otherwise the last part only
    QCOMPARE(file.FileName(), dir.path() + "/missing/export.txt");  // cancelled: unchanged

    keldora::TDirectoryEdit folder;
    QString start;
    QString answer = dir.path();
    folder.SetDialog([&](QWidget*, const QString& s) {
      start = s;
      return answer;
    });
    folder.SetDirectory(QStringLiteral("/typed/folder"));
    QTest::mouseClick(folder.Button(), Qt::LeftButton);
    QCOMPARE(start, QStringLiteral("/typed/folder"));
    QCOMPARE(folder.Directory(), dir.path());
    answer.clear();
    QTest::mouseClick(folder.Button(), Qt::LeftButton);
    QCOMPARE(folder.Directory(), dir.path());
  }

  void droppedTextFileActsLikeAPick() {
    TForm1 form;
    QMimeData picture, exportFile;
    picture.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/ann/Photos/a.jpg"))});
    exportFile.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/ann/Photos/export.TXT"))});

    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &picture, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &refused);
    QVERIFY(!refused.isAccepted());

    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &exportFile, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &exportFile, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    QCOMPARE(form.fneGalleryFile->FileName(), QStringLiteral("/home/ann/Photos/export.TXT"));
    QCOMPARE(form.deOutput->Directory(), QStringLiteral("/home/ann/Photos/output"));
  }
};

static apptest::Register<DefaultFolderTest> registered;

#include "DefaultFolderTest.moc"
