/*
 * Checks how a sync conflict is resolved, first through ConflictSolver alone and then through
 * ConflictDialog. Both work on real pairs of files: the plain name holds the server version and
 * the conflict copy beside it holds the local one. Each solver test sets the two paths, calls
 * exec() with a choice and compares the files left on disk. Questions and error boxes block the
 * call that opens them, so the answer is queued in a DialogDriver beforehand. The dialog tests set
 * check boxes and call accept() in place of a user.
 */
#include "conflictdialog.h"
#include "conflictsolver.h"
#include "csync/utility.h"
#include "dialogdriver.h"
#include "folderfixture.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {
// A fixed time makes conflictCopyOf() give the same path for the same base each time, so a test
// can work out the name of a copy again.
const QDateTime conflictTime(QDate(2024, 3, 4), QTime(5, 6, 7));

/// The conflict copy's path for @p basePath.
QString conflictCopyOf(const QString &basePath)
{
    return Utility::makeConflictFileName(basePath, conflictTime, QStringLiteral("ann"));
}
} // namespace

// The directory object is shared by all tests of the class, while init() renews its content.
class TestConflictSolver : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // The server version, under the plain name. The local version is the one in _copy, under the
    // conflict name.
    QString _base;
    QString _copy;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so every row starts with just
    // these two files.
    void init()
    {
        QVERIFY(_dir.isValid());
        // This deletes the directory itself along with its content, so it has to be created again
        // under the same path before files can be written.
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
        _base = _dir.filePath(QStringLiteral("report.txt"));
        _copy = conflictCopyOf(_base);
        QVERIFY(writeFile(_base, "server"));
        QVERIFY(writeFile(_copy, "local"));
    }

    // The copy is moved over the plain name: afterwards that file reads "local" and the copy is
    // gone.
    void keepLocalReplacesTheServerVersion()
    {
        ConflictSolver solver;
        solver.setLocalVersionFilename(_copy);
        solver.setRemoteVersionFilename(_base);
        QVERIFY(solver.exec(ConflictSolver::KeepLocalVersion));
        QCOMPARE(readFile(_base), QByteArray("local"));
        QVERIFY(!QFile::exists(_copy));
    }

    // Each row breaks one precondition and leaves the other two intact, so a failure points to a
    // single cause.
    void keepLocalFailsWithoutFiles_data()
    {
        QTest::addColumn<bool>("emptyLocal");
        QTest::addColumn<bool>("emptyRemote");
        QTest::addColumn<bool>("missingLocal");
        QTest::newRow("no local path") << true << false << false;
        QTest::newRow("no remote path") << false << true << false;
        // The path is still set here, but the file behind it has been removed.
        QTest::newRow("local file gone") << false << false << true;
    }

    void keepLocalFailsWithoutFiles()
    {
        QFETCH(bool, emptyLocal);
        QFETCH(bool, emptyRemote);
        QFETCH(bool, missingLocal);
        if (missingLocal) {
            QVERIFY(QFile::remove(_copy));
        }
        ConflictSolver solver;
        solver.setLocalVersionFilename(emptyLocal ? QString() : _copy);
        solver.setRemoteVersionFilename(emptyRemote ? QString() : _base);
        // No DialogDriver waits here, so the solver has to fail by its return value alone, without
        // a box that somebody must close.
        QVERIFY(!solver.exec(ConflictSolver::KeepLocalVersion));
        // In every row the server version must survive the failed attempt.
        QCOMPARE(readFile(_base), QByteArray("server"));
    }

    void keepLocalReportsAFailedMove()
    {
        // A non-empty folder under the conflicted name cannot be replaced by a file.
        const QString folder = _dir.filePath(QStringLiteral("folder"));
        // The file inside keeps the folder from being empty, so it cannot simply be dropped to
        // make room for the copy.
        QVERIFY(writeFile(folder + QStringLiteral("/inside.txt"), "x"));
        DialogDriver driver;
        // Queued before exec(), which does not return until the error box has been closed.
        driver.clickNext(QStringLiteral("OK"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(_copy);
        solver.setRemoteVersionFilename(folder);
        QVERIFY(!solver.exec(ConflictSolver::KeepLocalVersion));
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().first().title, QStringLiteral("Error"));
        QVERIFY(driver.seen().first().text.startsWith(QStringLiteral("Moving file failed:\n\n")));
        // The local version must not be lost when the move fails.
        QVERIFY(QFile::exists(_copy));
    }

    // The second column is both the expected result of exec() and whether the copy is gone
    // afterwards.
    void keepRemoteAsksBeforeDeleting_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("yes") << QStringLiteral("Yes") << true;
        QTest::newRow("no") << QStringLiteral("No") << false;
    }

    void keepRemoteAsksBeforeDeleting()
    {
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        DialogDriver driver;
        driver.clickNext(answer);
        ConflictSolver solver;
        solver.setLocalVersionFilename(_copy);
        solver.setRemoteVersionFilename(_base);
        // Answering No makes exec() return false, so a caller sees a declined deletion as not
        // solved.
        QCOMPARE(solver.exec(ConflictSolver::KeepRemoteVersion), deleted);
        QVERIFY(driver.waitUntilAnswered());
        const auto seen = driver.seen().first();
        QCOMPARE(seen.title, QStringLiteral("Confirm deletion"));
        // The name is compared in escaped form, because the question is written as HTML.
        QVERIFY(seen.text.contains(QFileInfo(_copy).fileName().toHtmlEscaped()));
        // The solver was not put in bulk mode, so the answer for all files must not be offered.
        QVERIFY(!seen.buttons.contains(QStringLiteral("Yes to All")));
        QCOMPARE(QFile::exists(_copy), !deleted);
        QCOMPARE(readFile(_base), QByteArray("server"));
    }

    // The answer is kept in the solver, so one and the same solver has to handle both conflicts.
    void yesToAllCoversLaterDeletions()
    {
        const QString otherBase = _dir.filePath(QStringLiteral("other.txt"));
        const QString otherCopy = conflictCopyOf(otherBase);
        QVERIFY(writeFile(otherBase, "server"));
        QVERIFY(writeFile(otherCopy, "local"));

        DialogDriver driver;
        driver.clickNext(QStringLiteral("Yes to All"));
        ConflictSolver solver;
        // Needed for "Yes to All" to be among the buttons; the test before this one checks that it
        // is absent otherwise.
        solver.setIsBulkSolution(true);
        QSignalSpy yesToAll(&solver, &ConflictSolver::yesToAllRequestedChanged);
        solver.setLocalVersionFilename(_copy);
        solver.setRemoteVersionFilename(_base);
        QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(yesToAll.count(), 1);
        QVERIFY(solver.yesToAllRequested());

        solver.setLocalVersionFilename(otherCopy);
        solver.setRemoteVersionFilename(otherBase);
        QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
        // Still the one question from the first conflict: the second copy was deleted without
        // asking.
        QCOMPARE(driver.seen().size(), 1);
        QVERIFY(!QFile::exists(_copy));
        QVERIFY(!QFile::exists(otherCopy));
    }

    void keepBothNumbersTheCopy_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        // The number goes between name and extension and starts at 1, so report.txt gives
        // report_1.txt.
        QTest::newRow("first number") << QStringLiteral("report.txt") << QStringList() << QStringLiteral("report_1.txt");
        // With report_1.txt present the count moves on to 2 and the older file is not overwritten.
        QTest::newRow("next free number") << QStringLiteral("report.txt") << QStringList{QStringLiteral("report_1.txt")}
                                          << QStringLiteral("report_2.txt");
        // The only dot is in the folder name and must not be taken for the start of an extension,
        // so the number goes to the very end.
        QTest::newRow("no extension, dotted folder") << QStringLiteral("my.dir/notes") << QStringList() << QStringLiteral("my.dir/notes_1");
        // Only the part after the last dot counts as the extension, so the number lands before
        // ".gz" and not before ".tar.gz".
        QTest::newRow("two dots") << QStringLiteral("a.tar.gz") << QStringList() << QStringLiteral("a.tar_1.gz");
    }

    void keepBothNumbersTheCopy()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        const QString basePath = _dir.filePath(base);
        const QString copy = conflictCopyOf(basePath);
        // For report.txt this writes the file from init() once more with the same content.
        QVERIFY(writeFile(basePath, "server"));
        QVERIFY(writeFile(copy, "mine"));
        for (const auto &name : existing) {
            QVERIFY(writeFile(_dir.filePath(name), "older"));
        }
        ConflictSolver solver;
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(basePath);
        QVERIFY(solver.exec(ConflictSolver::KeepBothVersions));
        // The number goes to the local version; the server version keeps the plain name and its
        // content.
        QCOMPARE(readFile(_dir.filePath(expected)), QByteArray("mine"));
        QCOMPARE(readFile(basePath), QByteArray("server"));
        QVERIFY(!QFile::exists(copy));
    }

    // The plain name is derived from the conflict name, so a file without conflict marks is
    // refused and left in place.
    void keepBothRefusesAFileThatIsNoConflictCopy()
    {
        const QString plain = _dir.filePath(QStringLiteral("plain.txt"));
        QVERIFY(writeFile(plain, "x"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(plain);
        solver.setRemoteVersionFilename(_base);
        QVERIFY(!solver.exec(ConflictSolver::KeepBothVersions));
        QVERIFY(QFile::exists(plain));
        // The three files are the pair from init() and plain.txt, so no numbered file has
        // appeared.
        QCOMPARE(QDir(_dir.path()).entryList(QDir::Files).size(), 3);
    }

    // The second call sets the value already held and must stay silent, which leaves the count at
    // 1.
    void settersSignalOnlyChanges()
    {
        ConflictSolver solver;
        QSignalSpy local(&solver, &ConflictSolver::localVersionFilenameChanged);
        solver.setLocalVersionFilename(_copy);
        solver.setLocalVersionFilename(_copy);
        QCOMPARE(local.count(), 1);
    }
};

// There is no init() here, so files stay in the directory from one test to the next. The tests
// therefore use different names, report.txt and keep.txt.
class TestConflictDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Gives null if no child of that type has the name.
    template <typename T>
    static T *child(const QDialog &dialog, const char *name)
    {
        return dialog.findChild<T *>(QLatin1String(name));
    }

private Q_SLOTS:
    // Despite their object names these are check boxes, so both can be on at once. The test walks
    // through none, local, both, server and none again, and the button must follow each step.
    void buttonFollowsTheCheckBoxes()
    {
        ConflictDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Sync Conflict"));
        auto *local = child<QCheckBox>(dialog, "localVersionRadio");
        auto *remote = child<QCheckBox>(dialog, "remoteVersionRadio");
        auto *ok = child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
        // Checked once here, so that a renamed widget gives a failed test and not a crash further
        // down.
        QVERIFY(local && remote && ok);
        QCOMPARE(local->text(), QStringLiteral("Local version"));
        QCOMPARE(remote->text(), QStringLiteral("Server version"));
        QVERIFY(!ok->isEnabled());
        QCOMPARE(ok->text(), QStringLiteral("Keep selected version"));

        local->setChecked(true);
        QVERIFY(ok->isEnabled());
        QCOMPARE(ok->text(), QStringLiteral("Keep local version"));
        remote->setChecked(true);
        QCOMPARE(ok->text(), QStringLiteral("Keep both versions"));
        local->setChecked(false);
        QCOMPARE(ok->text(), QStringLiteral("Keep server version"));
        remote->setChecked(false);
        QVERIFY(!ok->isEnabled());
        QCOMPARE(ok->text(), QStringLiteral("Keep selected version"));
    }

    void showsBothVersions()
    {
        const QString base = _dir.filePath(QStringLiteral("report.txt"));
        const QString copy = conflictCopyOf(base);
        QVERIFY(writeFile(base, "server"));
        QVERIFY(writeFile(copy, QByteArray(2048, 'l')));
        // Puts the server version two days back, which makes the freshly written copy clearly the
        // newer one.
        const QDateTime older = QDateTime::currentDateTime().addDays(-2);
        {
            // A file time can only be set on an open file. The block closes the file again before
            // the dialog reads it.
            QFile file(base);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(older, QFileDevice::FileModificationTime));
        }

        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("report.txt"));
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(base);

        QCOMPARE(child<QLabel>(dialog, "conflictMessage")->text(), QStringLiteral("Conflicting versions of report.txt."));
        QCOMPARE(child<QLabel>(dialog, "localVersionSize")->text(), QLocale().formattedDataSize(2048, 2));
        // The expected text comes from the time read back from disk, as a file system may store it
        // less precisely than it was set.
        QCOMPARE(child<QLabel>(dialog, "remoteVersionMtime")->text(), QFileInfo(base).lastModified().toString(Qt::TextDate));
        QVERIFY(child<QLabel>(dialog, "localVersionLink")->text().endsWith(QStringLiteral("\">Open local version</a>")));
        QVERIFY(child<QLabel>(dialog, "remoteVersionLink")->text().contains(QUrl::fromLocalFile(base).toString()));
        // Bold marks the newer of the two versions, here the local one.
        QCOMPARE(child<QLabel>(dialog, "localVersionMtime")->font().weight(), QFont::Bold);
        QCOMPARE(child<QLabel>(dialog, "remoteVersionMtime")->font().weight(), QFont::Normal);
    }

    // One dialog goes through three calls of accept(), each building on the state the last one
    // left.
    void acceptCarriesOutTheChoice()
    {
        const QString base = _dir.filePath(QStringLiteral("keep.txt"));
        const QString copy = conflictCopyOf(base);
        QVERIFY(writeFile(base, "server"));
        QVERIFY(writeFile(copy, "local"));

        ConflictDialog dialog;
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(base);
        QSignalSpy accepted(&dialog, &QDialog::accepted);

        dialog.accept(); // nothing chosen: nothing happens
        QCOMPARE(accepted.count(), 0);

        // Keeping the server version, answered No: nothing changes, the dialog stays open.
        child<QCheckBox>(dialog, "remoteVersionRadio")->setChecked(true);
        DialogDriver driver;
        // Queued before accept(), which blocks in the deletion question.
        driver.clickNext(QStringLiteral("No"));
        dialog.accept();
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(accepted.count(), 0);
        QVERIFY(QFile::exists(copy));

        // The server box is still checked from the step before, so both are on now and the choice
        // is to keep both. That needs no question, and the copy becomes keep_1.txt.
        child<QCheckBox>(dialog, "localVersionRadio")->setChecked(true);
        dialog.accept();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(readFile(_dir.filePath(QStringLiteral("keep_1.txt"))), QByteArray("local"));
        QCOMPARE(readFile(base), QByteArray("server"));
    }
};

// Both classes are registered one by one, and the moc file included after them covers the two.
VYN_TEST_CLASS(TestConflictSolver)
VYN_TEST_CLASS(TestConflictDialog)
#include "testconflictsolver.moc"
