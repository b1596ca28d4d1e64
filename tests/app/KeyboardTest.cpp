// The window without the mouse: Return and Enter on the button and in the fields, the
// two dialogs from their fields, Ctrl+Q.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "BoxWatcher.h"
#include "TestRegistry.h"
#include "app/DirectoryEdit.h"
#include "app/FileNameEdit.h"
#include "app/UMain.h"

using keldora::TForm1;

// Registering these types lets data columns hold Qt::Key and Qt::KeyboardModifiers values.
Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

class KeyboardTest : public QObject {
  Q_OBJECT

private slots:
  // Return, keypad Enter and Space press the button; Ctrl+Return and a plain letter do nothing.
  void keysOnTheButton_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("starts");
    QTest::newRow("Return") << Qt::Key_Return << Qt::KeyboardModifiers() << true;
    QTest::newRow("keypad Enter") << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    QTest::newRow("Space") << Qt::Key_Space << Qt::KeyboardModifiers() << true;
    QTest::newRow("Ctrl+Return") << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
    QTest::newRow("letter") << Qt::Key_A << Qt::KeyboardModifiers() << false;
  }
  void keysOnTheButton() {
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, starts);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Empty fields: a build that starts stops at once with its first message.
    apptest::BoxWatcher watcher;
    QSignalSpy finished(&form, &TForm1::BuildFinished);
    form.btCreateGallery->setFocus();
    QCOMPARE(QApplication::focusWidget(), form.btCreateGallery);
    QTest::keyClick(form.btCreateGallery, key, modifiers);
    if (starts) {
      // The build may finish inside keyClick, so the count is checked before waiting up to ten
      // seconds for the signal.
      QVERIFY(finished.count() == 1 || finished.wait(10000));
      QCOMPARE(watcher.seen.size(), 1);
      QCOMPARE(watcher.seen[0].text, QStringLiteral("Select a gallery file first"));
    } else {
      QTest::qWait(200);
      QCOMPARE(finished.count(), 0);
      QCOMPARE(watcher.seen.size(), 0);
    }
    // The button is neither default nor auto-default, so Return in a field is not turned into a
    // press of it; the fields start the build themselves.
    QVERIFY(!form.btCreateGallery->isDefault() && !form.btCreateGallery->autoDefault());
  }

  // Return and keypad Enter in either field start a build, as the button does.
  void returnInEitherFieldStartsTheBuild_data() {
    QTest::addColumn<bool>("folderField");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("file field, Return") << false << Qt::Key_Return << Qt::KeyboardModifiers();
    QTest::newRow("folder field, Return") << true << Qt::Key_Return << Qt::KeyboardModifiers();
    QTest::newRow("folder field, keypad Enter") << true << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier);
  }
  void returnInEitherFieldStartsTheBuild() {
    QFETCH(bool, folderField);
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The folder is left blank: the build stops at its message about it.
    form.fneGalleryFile->SetFileName(QCoreApplication::applicationFilePath());
    apptest::BoxWatcher watcher;
    QSignalSpy finished(&form, &TForm1::BuildFinished);
    QLineEdit* edit = folderField ? form.deOutput->Edit() : form.fneGalleryFile->Edit();
    edit->setFocus();
    QTest::keyClick(edit, key, modifiers);
    // As on the button, the count is checked before waiting, since the build may already have
    // finished.
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    QCOMPARE(watcher.seen.size(), 1);
    QCOMPARE(watcher.seen[0].text, QStringLiteral("Select an output directory"));
    // After the message, focus is in the folder field, the field the message is about.
    QCOMPARE(form.focusWidget(), form.deOutput->Edit());
  }

  // In either field, Alt+Down and F4 open the field's dialog; plain Down and Alt+F4 do not.
  void dialogKeysInTheFields_data() {
    QTest::addColumn<bool>("folderField");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("opens");
    for (bool folder : {false, true}) {
      const char* field = folder ? "folder field" : "file field";
      QTest::addRow("%s, Alt+Down", field) << folder << Qt::Key_Down << Qt::KeyboardModifiers(Qt::AltModifier) << true;
      QTest::addRow("%s, F4", field) << folder << Qt::Key_F4 << Qt::KeyboardModifiers() << true;
      QTest::addRow("%s, Down", field) << folder << Qt::Key_Down << Qt::KeyboardModifiers() << false;
      QTest::addRow("%s, Alt+F4", field) << folder << Qt::Key_F4 << Qt::KeyboardModifiers(Qt::AltModifier) << false;
    }
  }
  void dialogKeysInTheFields() {
    QFETCH(bool, folderField);
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, opens);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    int fileDialogs = 0, folderDialogs = 0;
    // Both stubs count their openings and return a fixed answer, so each row shows which dialog a
    // key opened.
    form.fneGalleryFile->SetDialog([&](QWidget*, const QString&, const QString&, QString&) {
      ++fileDialogs;
      return QStringLiteral("/home/ann/Photos/export.txt");
    });
    form.deOutput->SetDialog([&](QWidget*, const QString&) {
      ++folderDialogs;
      return QStringLiteral("/home/ann/Gallery");
    });
    QLineEdit* edit = folderField ? form.deOutput->Edit() : form.fneGalleryFile->Edit();
    edit->setFocus();
    QTest::keyClick(edit, key, modifiers);
    // A key opens at most the focused field's dialog, never the other field's.
    QCOMPARE(fileDialogs, opens && !folderField ? 1 : 0);
    QCOMPARE(folderDialogs, opens && folderField ? 1 : 0);
    // The stub's answer is stored in the field that opened the dialog.
    if (opens && folderField) QCOMPARE(form.deOutput->Directory(), QStringLiteral("/home/ann/Gallery"));
    if (opens && !folderField) QCOMPARE(form.fneGalleryFile->FileName(), QStringLiteral("/home/ann/Photos/export.txt"));
    // The browse buttons stay out of the focus chain.
    QCOMPARE(form.fneGalleryFile->Button()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form.deOutput->Button()->focusPolicy(), Qt::NoFocus);
  }

  // Ctrl+Q closes the window with focus in the folder field, so the shortcut works outside the
  // button.
  void ctrlQClosesTheWindow() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.deOutput->setFocus();
    QTest::keyClick(form.deOutput->Edit(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!form.isVisible());
  }
};

// The static object is built before main runs, adding this class to the registered tests.
static apptest::Register<KeyboardTest> registered;

#include "KeyboardTest.moc"
