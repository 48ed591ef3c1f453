/*
 * Checks the dialog that creates a new folder inside a given directory: the name it proposes, the
 * names it refuses, and what happens when creation fails. Each test works in a temporary directory
 * of its own, types through the line edit, calls accept() and compares the error label, the
 * folderCreated signal and the disk. The label reacts while the name is being typed, and accept()
 * must refuse a bad name as well.
 */
#include "dialogdriver.h"
#include "testregistry.h"

#include "foldercreationdialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

class TestFolderCreationDialog : public QObject
{
    Q_OBJECT

    static QLineEdit *edit(FolderCreationDialog &d) { return d.findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit")); }
    static QLabel *label(FolderCreationDialog &d) { return d.findChild<QLabel *>(QStringLiteral("labelErrorMessage")); }

private Q_SLOTS:
    // The first free name wins and numbering starts at 2: with "New folder" and "New folder (2)"
    // present, the proposal is "New folder (3)".
    void proposesFreeName_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("proposal");
        QTest::newRow("empty") << QStringList() << "New folder";
        QTest::newRow("taken once") << QStringList{"New folder"} << "New folder (2)";
        QTest::newRow("taken twice") << QStringList{"New folder", "New folder (2)"} << "New folder (3)";
    }

    void proposesFreeName()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, proposal);
        QTemporaryDir dir;
        for (const QString &name : existing)
            QVERIFY(QDir(dir.path()).mkdir(name));
        FolderCreationDialog dialog(dir.path());
        QCOMPARE(edit(dialog)->text(), proposal);
        QVERIFY(label(dialog)->isHidden());
    }

    void proposalSearchIsBounded()
    {
        QTemporaryDir dir;
        QDir d(dir.path());
        QVERIFY(d.mkdir(QStringLiteral("New folder")));
        // Takes the plain name and every number up to the limit, so the search has nothing left to
        // offer. The dialog then opens with an empty name instead of counting on.
        for (int i = 2; i <= FolderCreationDialog::maxProposalNumber; ++i)
            QVERIFY(d.mkdir(QStringLiteral("New folder (%1)").arg(i)));
        FolderCreationDialog dialog(dir.path());
        QVERIFY(edit(dialog)->text().isEmpty());
    }

    void createsAndReports()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
        FolderCreationDialog dialog(dir.path());
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();

        edit(dialog)->setText(QStringLiteral("taken"));
        QVERIFY(label(dialog)->isVisible());
        dialog.accept();
        QVERIFY(dialog.isVisible()); // stays open on a taken name
        QCOMPARE(created.count(), 0);

        edit(dialog)->setText(QStringLiteral("fresh"));
        QVERIFY(label(dialog)->isHidden());
        dialog.accept();
        QCOMPARE(created.count(), 1);
        // The signal carries the full path of the new folder, not just the typed name.
        QCOMPARE(created.at(0).at(0).toString(), dir.path() + QStringLiteral("/fresh"));
        QVERIFY(QDir(dir.filePath(QStringLiteral("fresh"))).exists());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void refusesNamesOutsideOneLevel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "..";
        QTest::newRow("self") << ".";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("escape") << "../outside";
        QTest::newRow("backslash") << "a\\b";
    }

    void refusesNamesOutsideOneLevel()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString inner = dir.filePath(QStringLiteral("inner"));
        // The subfolder "a" exists so that "a/b" could really be created. With the parent missing,
        // mkdir would fail anyway and the refusal would prove nothing. In the same way
        // "../outside" points into the temporary directory, where a folder could be made.
        QVERIFY(QDir().mkpath(inner + QStringLiteral("/a")));
        FolderCreationDialog dialog(inner);
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        edit(dialog)->setText(name);
        QVERIFY(label(dialog)->isVisible());
        dialog.accept();
        QCOMPARE(created.count(), 0);
        QVERIFY(dialog.isVisible());
        // The disk is checked besides the signal, because a folder could have been created without
        // being reported.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("outside"))));
        QVERIFY(!QFileInfo::exists(inner + QStringLiteral("/a/b")));
    }

    // A plain file does not block the name beforehand, so the clash shows only when the folder is
    // made. The user then gets an error box, no folder is reported, and the dialog closes, unlike
    // with a taken folder name, where it stays open.
    void plainFileOfThatNameFailsWithMessage()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("New folder")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        FolderCreationDialog dialog(dir.path());
        QCOMPARE(edit(dialog)->text(), QStringLiteral("New folder")); // a file is not a taken folder
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        DialogDriver driver;
        driver.clickNext(QStringLiteral("OK"));
        dialog.show();
        dialog.accept();
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().first().title, QStringLiteral("Error"));
        QCOMPARE(created.count(), 0);
        QVERIFY(!dialog.isVisible());
    }
};

VYN_TEST_CLASS(TestFolderCreationDialog)
#include "testfoldercreationdialog.moc"
