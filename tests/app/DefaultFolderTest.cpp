// The default output folder, the two fields' dialogs and a dropped export file.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "TestRegistry.h"
#include "app/DefaultFolder.h"
#include "app/DirectoryEdit.h"
#include "app/FileNameEdit.h"
#include "app/UMain.h"

using keldora::TForm1;

// Registering these two Qt flag types lets QTest data columns hold Qt::DropActions and
// Qt::KeyboardModifiers, as dropsAreNeverMoves_data needs.
Q_DECLARE_METATYPE(Qt::DropActions)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// Makes the file field's browse button "choose" each path in turn.
void PickInDialog(TForm1& form, const QString& path) {
  // The stub ignores the start name and filter it is handed and returns the path as the dialog's
  // answer; an empty path is the answer of a cancelled dialog in the rows that use one.
  form.fneGalleryFile->SetDialog([path](QWidget*, const QString&, const QString&, QString&) { return path; });
  // The pick goes through a real button click, so the same handling as a user's pick runs,
  // including filling the output folder.
  QTest::mouseClick(form.fneGalleryFile->Button(), Qt::LeftButton);
}

}  // namespace

class DefaultFolderTest : public QObject {
  Q_OBJECT

private slots:
  // Each row gives an export path, the folder DirectoryPart must cut from it and
  // DefaultOutputFolder's result; the folder keeps its own separators and "/output" is joined with
  // a forward slash, so "C:\Photos\export.txt" gives "C:\Photos" and then "C:\Photos/output".
  void directoryPart_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("output");
    QTest::newRow("linux") << "/home/ann/Photos/export.txt" << "/home/ann/Photos" << "/home/ann/Photos/output";
    QTest::newRow("linux root") << "/export.txt" << "/" << "/output";
    QTest::newRow("windows folder") << R"(C:\Photos\export.txt)" << R"(C:\Photos)" << R"(C:\Photos/output)";
    // A drive root keeps its trailing backslash and still gets "/output", so both separators
    // appear in "C:\/output".
    QTest::newRow("drive root") << R"(C:\export.txt)" << R"(C:\)" << R"(C:\/output)";
    QTest::newRow("network share") << R"(\\server\share\export.txt)" << R"(\\server\share)"
                                   << R"(\\server\share/output)";
    // With no separator, the folder is everything up to and including the colon: "D:export.txt"
    // gives "D:" and "D:/output".
    QTest::newRow("drive without slash") << "D:export.txt" << "D:" << "D:/output";
    // A folder that already ends in "/" gets just "output" added, as the Linux root did; one
    // ending in "\" still gets "/output", as the drive root row shows.
    QTest::newRow("doubled slash stays") << "/a//export.txt" << "/a//" << "/a//output";
  }
  // Both functions are checked on the same row, so a change in how the folder is cut shows up in
  // the output path too.
  void directoryPart() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, output);
    QCOMPARE(keldora::DirectoryPart(path), folder);
    QCOMPARE(keldora::DefaultOutputFolder(path), output);
  }

  // The output field is filled by a pick when it is empty at that moment: a single blank counts as
  // filled, and a default left by an earlier pick is kept when a second file is picked.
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
    // The first pick fills the empty output with "/first/output"; the second changes the file to
    // "/second/b.txt" but leaves the output, which is no longer empty.
    QTest::newRow("earlier default is kept")
        << "" << QStringList{"/first/a.txt", "/second/b.txt"} << "/second/b.txt" << "/first/output";
    QTest::newRow("root folder") << "" << QStringList{"/export.txt"} << "/export.txt" << "/output";
    QTest::newRow("windows path") << "" << QStringList{R"(C:\Photos\export.txt)"} << R"(C:\Photos\export.txt)"
                                  << R"(C:\Photos/output)";
    // A cancelled dialog returns an empty path, and both fields stay empty, since no default can
    // be derived from it.
    QTest::newRow("cancelled dialog") << "" << QStringList{""} << "" << "";
  }
  void pickingAFileInTheWindow() {
    QFETCH(QString, outputBefore);
    QFETCH(QStringList, picks);
    QFETCH(QString, fileAfter);
    QFETCH(QString, outputAfter);
    // A new window for each row, so no earlier row's picks or remembered filter carry over.
    TForm1 form;
    form.deOutput->SetDirectory(outputBefore);
    for (const QString& pick : picks) PickInDialog(form, pick);
    QCOMPARE(form.fneGalleryFile->FileName(), fileAfter);
    // Checking the line edit as well as FileName makes sure the shown text and the stored name
    // agree.
    QCOMPARE(form.fneGalleryFile->Edit()->text(), fileAfter);
    QCOMPARE(form.deOutput->Directory(), outputAfter);
  }

  // Typed text is kept exactly, leading and trailing blanks included, and the output folder stays
  // empty, so keystrokes never derive a default.
  void typingNeverRaisesTheEvent() {
    TForm1 form;
    form.show();
    const QString typed = QStringLiteral("  /home/ann/Photos/export.txt ");
    QTest::keyClicks(form.fneGalleryFile->Edit(), typed);
    QCOMPARE(form.fneGalleryFile->FileName(), typed);
    QCOMPARE(form.deOutput->Directory(), QString());
  }

  // OnAcceptFileName runs before the field changes: during the call the field still holds
  // "/old.txt", value holds the dialog's answer, and whatever the handler leaves in value becomes
  // the new name.
  void eventSeesTheOldFieldAndMayChangeTheValue() {
    keldora::TFileNameEdit edit;
    edit.SetFileName(QStringLiteral("/old.txt"));
    QString fieldDuringEvent, valueInEvent;
    edit.OnAcceptFileName = [&](QString& value) {
      fieldDuringEvent = edit.FileName();
      valueInEvent = value;
      value = QStringLiteral("/changed.txt");
    };
    edit.SetDialog([](QWidget*, const QString&, const QString&, QString&) { return QStringLiteral("/picked.txt"); });
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    QCOMPARE(fieldDuringEvent, QStringLiteral("/old.txt"));
    QCOMPARE(valueInEvent, QStringLiteral("/picked.txt"));
    QCOMPARE(edit.FileName(), QStringLiteral("/changed.txt"));

    // A handler that clears the value turns the pick into a cancel: the field keeps
    // "/changed.txt".
    edit.OnAcceptFileName = [](QString& value) { value.clear(); };
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    QCOMPARE(edit.FileName(), QStringLiteral("/changed.txt"));
  }

  // The file dialog is handed the whole field as its start name when the field's folder exists and
  // the last part alone when it does not, along with the three-kind filter string; the folder
  // dialog starts from the typed text, and an empty answer leaves it unchanged.
  void dialogsStartFromTheFields() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    keldora::TFileNameEdit file;
    QString initial, filter;
    file.SetDialog([&](QWidget*, const QString& i, const QString& f, QString&) {
      initial = i;
      filter = f;
      return QString();
    });
    file.SetFileName(dir.path() + "/export.txt");
    QTest::mouseClick(file.Button(), Qt::LeftButton);
    QCOMPARE(initial, dir.path() + "/export.txt");  // folder exists: the whole name
    QCOMPARE(filter, QStringLiteral("Text files (*.txt);;Catalogue exports (*.txt *.csv *.tsv);;All files (*)"));
    // The "missing" folder is never created, so the dialog gets "export.txt" alone, and the stub's
    // empty answer leaves the field as it was.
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
    // Clearing answer makes the next folder dialog return an empty string, which acts as a cancel:
    // the directory stays at the scratch folder.
    answer.clear();
    QTest::mouseClick(folder.Button(), Qt::LeftButton);
    QCOMPARE(folder.Directory(), dir.path());
  }

  // The filter the dialog opens on lists the export in the field, and is the one last
  // chosen while that does. `picks` are the files chosen before, each under its filter
  // (by its index; a pick without a path is a dialog cancelled after the filter changed).
  void fileDialogOpensOnAFilterListingTheExport_data() {
    QTest::addColumn<QStringList>("picks");  // "INDEX PATH"
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("opensOn");
    QTest::newRow("empty field") << QStringList() << "" << 0;
    QTest::newRow("a .txt export") << QStringList() << "/a/export.txt" << 0;
    QTest::newRow("a .csv export") << QStringList() << "/a/export.csv" << 1;
    QTest::newRow("a .TSV export, typed with blanks") << QStringList() << " /a/EXPORT.TSV " << 1;
    QTest::newRow("another extension") << QStringList() << "/a/export.lst" << 2;
    // A field ending in "/" names no file with an extension, so the filter remembered from the
    // earlier pick, index 1, is the one used.
    QTest::newRow("a folder") << QStringList{"1 /a/b.csv"} << "/a/" << 1;
    // "All files" was chosen last and lists .csv, so it is kept over "Catalogue exports", which
    // the field alone would select.
    QTest::newRow("last chosen lists it") << QStringList{"2 /a/b.csv"} << "/a/export.csv" << 2;
    QTest::newRow("last chosen lists .txt too") << QStringList{"1 /a/b.csv"} << "/a/export.txt" << 1;
    // The remembered "Text files" does not list .csv, so the dialog opens on the first filter that
    // does, index 1.
    QTest::newRow("last chosen hides it") << QStringList{"0 /a/b.txt"} << "/a/export.csv" << 1;
    // The second pick sets filter 0 but returns no path, a cancel; the remembered filter stays
    // index 2, which also lists .txt, so a cancelled dialog does not change what is remembered.
    QTest::newRow("cancelled") << QStringList{"2 /a/b.lst", "0"} << "/a/export.txt" << 2;
  }
  void fileDialogOpensOnAFilterListingTheExport() {
    QFETCH(QStringList, picks);
    QFETCH(QString, field);
    QFETCH(int, opensOn);
    keldora::TFileNameEdit file;
    // The filters are read from the field itself so the indices in the rows follow its order; the
    // size check guards that.
    const QStringList filters = file.Filter().split(QStringLiteral(";;"));
    QCOMPARE(filters.size(), 3);
    for (const QString& pick : picks) {
      // The stub captures the loop's pick by reference, which holds because it runs inside the
      // same iteration's click and is replaced before any later click.
      file.SetDialog([&](QWidget*, const QString&, const QString&, QString& selected) {
        // The number before the blank picks the filter, written back through the in-out selected
        // argument; the rest after the blank is the returned path, empty for a cancel.
        selected = filters.value(pick.section(u' ', 0, 0).toInt());
        return pick.section(u' ', 1);
      });
      QTest::mouseClick(file.Button(), Qt::LeftButton);
    }
    // The field is set after the picks, so the remembered filter comes from them and the field is
    // judged against it.
    file.SetFileName(field);
    QString openedOn;
    file.SetDialog([&](QWidget*, const QString&, const QString&, QString& selected) {
      // The stub records the filter the dialog would open on and then cancels, so the field is
      // untouched.
      openedOn = selected;
      return QString();
    });
    QTest::mouseClick(file.Button(), Qt::LeftButton);
    QCOMPARE(openedOn, filters.value(opensOn));
    // DialogFilter gives the same filter without opening the dialog.
    QCOMPARE(file.DialogFilter(), openedOn);
  }

  // A dropped file is judged by its extension regardless of case, so ".TXT" is taken; a .jpg is
  // refused already at drag enter, and an accepted drop sets the file and fills the empty output
  // folder.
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
    // The drop follows an accepted enter, the order a real drag delivers them in.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &exportFile, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    QCOMPARE(form.fneGalleryFile->FileName(), QStringLiteral("/home/ann/Photos/export.TXT"));
    QCOMPARE(form.deOutput->Directory(), QStringLiteral("/home/ann/Photos/output"));

    // Exports saved as .csv or .tsv are taken too.
    for (const char* name : {"/home/bo/cat.csv", "/home/bo/cat.tsv"}) {
      QMimeData other;
      other.setUrls({QUrl::fromLocalFile(QString::fromLatin1(name))});
      QDragEnterEvent entered(QPoint(10, 10), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&form, &entered);
      QVERIFY(entered.isAccepted());
      QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&form, &dropped);
      // Only the file name is compared here; the output field already holds the default set by the
      // first drop.
      QCOMPARE(form.fneGalleryFile->FileName(), QString::fromLatin1(name));
    }
  }

  // The real open-file dialog: the export kinds it offers, the first in effect, a .csv
  // export picked under "All files", and that one in effect when the dialog reopens.
  void fileDialogOffersEveryExportKind() {
    // The two files exist so the real dialog has a .csv to select and a .txt to list.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name : {"/export.csv", "/notes.txt"}) {
      QFile f(dir.path() + name);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TForm1 form;
    form.show();
    // The field names the folder and no file, so no extension chooses the filter and the first
    // one, "Text files", is expected in effect.
    form.fneGalleryFile->SetFileName(dir.path() + "/");
    QStringList filters;
    QString selected;
    bool seen = false, pick = true;
    // poll runs from a timer inside the modal dialog's event loop and re-arms itself every 10 ms
    // until a QFileDialog is the active modal widget, so it does not depend on how fast the dialog
    // appears.
    std::function<void()> poll = [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return QTimer::singleShot(10, poll);
      seen = true;
      filters = dialog->nameFilters();
      selected = dialog->selectedNameFilter();
      // On the second round poll only reads the filters and rejects, leaving the field as it was.
      if (!pick) return dialog->reject();
      // "All files" is selected before the file, so the .csv export is accepted under that filter
      // and it is the one remembered.
      dialog->selectNameFilter(filters.value(2));
      dialog->selectFile(dir.path() + "/export.csv");
      // Accepting ends the modal loop, which lets the mouse click return.
      QMetaObject::invokeMethod(dialog, "accept");
    };
    QTimer::singleShot(10, poll);
    QTest::mouseClick(form.fneGalleryFile->Button(), Qt::LeftButton);
    QVERIFY(seen);
    QCOMPARE(filters, (QStringList{"Text files (*.txt)", "Catalogue exports (*.txt *.csv *.tsv)", "All files (*)"}));
    QCOMPARE(selected, QStringLiteral("Text files (*.txt)"));
    QCOMPARE(form.fneGalleryFile->FileName(), dir.path() + "/export.csv");
    // The empty output field received the default derived from the picked file.
    QCOMPARE(form.deOutput->Directory(), dir.path() + "/output");

    // Resetting seen makes the next check depend on a new dialog; pick set to false makes poll
    // cancel it.
    seen = pick = false;
    QTimer::singleShot(10, poll);
    QTest::mouseClick(form.fneGalleryFile->Button(), Qt::LeftButton);
    QVERIFY(seen);
    // The remembered "All files" is in effect on reopening, though the field's .csv would also
    // match "Catalogue exports".
    QCOMPARE(selected, QStringLiteral("All files (*)"));
  }

  // Whatever the source proposes, the window takes a copy or a link, never a move.
  void dropsAreNeverMoves_data() {
    QTest::addColumn<Qt::DropActions>("offered");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");  // Shift makes the source propose Move
    QTest::addColumn<int>("taken");                         // Qt::DropAction, IgnoreAction: refused
    // The source offers every action; the rows differ in which one it proposes.
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QTest::newRow("copy proposed") << all << Qt::KeyboardModifiers() << int(Qt::CopyAction);
    // Shift makes the proposal Move, yet the window answers Copy because Copy is on offer.
    QTest::newRow("move proposed") << all << Qt::KeyboardModifiers(Qt::ShiftModifier) << int(Qt::CopyAction);
    QTest::newRow("move or link offered") << (Qt::MoveAction | Qt::LinkAction)
                                          << Qt::KeyboardModifiers(Qt::ShiftModifier) << int(Qt::LinkAction);
    QTest::newRow("move only") << Qt::DropActions(Qt::MoveAction) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                               << int(Qt::IgnoreAction);
  }
  void dropsAreNeverMoves() {
    QFETCH(Qt::DropActions, offered);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, taken);
    TForm1 form;
    QMimeData exportFile;
    exportFile.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/ann/Photos/export.txt"))});

    QDragEnterEvent enter(QPoint(10, 10), offered, &exportFile, Qt::LeftButton, modifiers);
    // The check confirms Shift really proposes a move, so a pass means the window overrode the
    // proposal.
    if (modifiers & Qt::ShiftModifier) QCOMPARE(enter.proposedAction(), Qt::MoveAction);
    QCoreApplication::sendEvent(&form, &enter);
    QCOMPARE(enter.isAccepted(), taken != Qt::IgnoreAction);
    // dropAction is compared only on accepted events, where the window sets the action it takes.
    if (enter.isAccepted()) QCOMPARE(int(enter.dropAction()), taken);

    // The drag-move event is checked on its own, so each of the three events must refuse a move.
    QDragMoveEvent move(QPoint(12, 12), offered, &exportFile, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(&form, &move);
    QCOMPARE(move.isAccepted(), taken != Qt::IgnoreAction);
    if (move.isAccepted()) QCOMPARE(int(move.dropAction()), taken);

    QDropEvent drop(QPointF(12, 12), offered, &exportFile, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(&form, &drop);
    QCOMPARE(drop.isAccepted(), taken != Qt::IgnoreAction);
    if (drop.isAccepted()) QCOMPARE(int(drop.dropAction()), taken);
    QCOMPARE(form.fneGalleryFile->FileName(),
             taken == Qt::IgnoreAction ? QString() : QStringLiteral("/home/ann/Photos/export.txt"));
  }

  // FolderDialogStart splits the text into the deepest existing folder and the part below it:
  // "%D/a/b/output/" gives folder "%D" and rest "a/b/output", with the trailing slash dropped.
  void folderDialogStartsInTheNearestExistingFolder_data() {
    QTest::addColumn<QString>("text");  // "%D": a scratch folder that exists
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("rest");
    QTest::newRow("existing folder") << "%D" << "%D" << "";
    QTest::newRow("default folder") << "%D/output" << "%D" << "output";
    QTest::newRow("deeper") << "%D/a/b/output/" << "%D" << "a/b/output";
    // "file.txt" exists as a file, not a folder, so the search stops above it and keeps it in
    // rest.
    QTest::newRow("below a file") << "%D/file.txt/output" << "%D" << "file.txt/output";
    // Empty text and a relative name both start in the current directory; a relative name is kept
    // whole as the rest.
    QTest::newRow("empty") << "" << "%C" << "";
    QTest::newRow("relative") << "new-gallery" << "%C" << "new-gallery";
  }
  void folderDialogStartsInTheNearestExistingFolder() {
    QFETCH(QString, text);
    QFETCH(QString, folder);
    QFETCH(QString, rest);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.path() + "/file.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text is taken by value so replace edits a copy; expected and actual go through the same
    // substitution.
    auto resolve = [&](QString t) {
      return t.replace(QStringLiteral("%D"), dir.path()).replace(QStringLiteral("%C"), QDir::currentPath());
    };
    const keldora::FolderStart start = keldora::FolderDialogStart(resolve(text));
    QCOMPARE(start.folder, resolve(folder));
    QCOMPARE(start.rest, rest);
  }

  // The real dialog: opened on a folder that does not exist yet, "Choose" takes it.
  void folderDialogChoosesAFolderStillToBeMade_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("typed");  // replaces the proposed name; "-" keeps it
    QTest::addColumn<QString>("chosen");
    QTest::newRow("proposed default") << "%D/output" << "-" << "%D/output";
    // Two missing levels: the dialog starts in the scratch folder and Choose still returns the
    // full path.
    QTest::newRow("two levels missing") << "%D/a/output" << "-" << "%D/a/output";
    QTest::newRow("existing folder") << "%D/sub" << "-" << "%D/sub";
    // Typing "gallery" over the proposed "output" chooses a sibling folder, "%D/gallery".
    QTest::newRow("another new name") << "%D/output" << "gallery" << "%D/gallery";
  }
  void folderDialogChoosesAFolderStillToBeMade() {
    QFETCH(QString, text);
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // "sub" exists so one row starts the dialog in a folder deeper than the scratch root.
    QVERIFY(QDir().mkpath(dir.path() + "/sub"));
    auto resolve = [&](QString t) { return t.replace(QStringLiteral("%D"), dir.path()); };

    keldora::TDirectoryEdit field;
    field.show();
    field.SetDirectory(resolve(text));
    bool chooseEnabled = false, seen = false;
    QString startedIn;
    // Looks at the dialog once it is up, then presses its "Choose".
    std::function<void()> poll = [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return QTimer::singleShot(10, poll);
      seen = true;
      startedIn = dialog->directory().absolutePath();
      // The name field is looked up by object name; if it is absent, nothing is typed and a row
      // with typed text would fail on the chosen path.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name && typed != "-") name->setText(typed);
      QAbstractButton* choose = nullptr;
      // The Choose button is found by its accept role, not by its label.
      if (auto* box = dialog->findChild<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons())
          if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) choose = b;
      // A disabled Choose is recorded and the dialog rejected, so the test fails on chooseEnabled
      // instead of staying in the modal loop.
      chooseEnabled = choose && choose->isEnabled();
      if (chooseEnabled) choose->click();
      else dialog->reject();
    };
    QTimer::singleShot(10, poll);
    QTest::mouseClick(field.Button(), Qt::LeftButton);
    QVERIFY(seen);
    // The dialog starts in the nearest existing folder: the scratch root, or "sub" for the row
    // that names it.
    QCOMPARE(startedIn, resolve(text).contains("/sub") ? dir.path() + "/sub" : dir.path());
    QVERIFY(chooseEnabled);
    QCOMPARE(field.Directory(), resolve(chosen));
  }
};

// The static object is built before main runs, adding this class to the registered tests.
static apptest::Register<DefaultFolderTest> registered;

#include "DefaultFolderTest.moc"
