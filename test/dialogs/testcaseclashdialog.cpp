/*
 * Checks the case clash dialog against a temporary local folder and a test server, without showing
 * a window. A test normally builds the fixture, puts the clashing file on the server, creates the
 * dialog and waits for the line edit to become enabled, which happens only once the event loop has
 * run and the server has answered. It then types a name, accepts, and compares signals, server
 * tree and local files. The search for a clashing file is tested on its own in a plain temporary
 * directory.
 */
#include "caseclashfilenamedialog.h"
#include "davtree.h"
#include "folderfixture.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {
// The local name of the server's Report.txt. It carries a tag because report.txt already takes
// that name wherever letter case is ignored.
const QString taggedName = QStringLiteral("Report (case clash from server).txt");

// The label must exist under this object name, because the result of the search is used without a
// check.
QString labelText(QDialog &dialog, const char *name)
{
    return dialog.findChild<QLabel *>(QLatin1String(name))->text();
}
// Returns null when the box has no such standard button. refusedRenameOffersNo uses this to wait
// for a button that is added later.
QPushButton *caseClashTestButton(QDialog &dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which);
}
QLineEdit *caseClashTestLineEdit(QDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
}
} // namespace

// Holds at most one fixture at a time, because destroying a FolderFixture resets the folder
// manager that all fixtures share.
class TestCaseClashDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _fixture;

    // A failed check leaves only this helper and marks the test as failed; the calling test still
    // runs on.
    void makeFixture(const QString &remotePath)
    {
        // The old fixture has to go before the new one is built. A plain assignment would
        // construct the new one first, and the old destructor would then reset the folder manager
        // that already holds the new folder.
        _fixture.reset();
        _fixture = std::make_unique<FolderFixture>(QStringLiteral("caseclash"), remotePath);
        // The folder stays null when the test server could not listen, since the fixture's
        // constructor returns early then.
        QVERIFY(_fixture->folder);
        // The existing local file, and the clashing server file kept under a tagged name.
        QVERIFY(writeFile(_fixture->local(QStringLiteral("report.txt")), "existing"));
        // The same 13 bytes that the tests put on the server as Report.txt, so a renamed file can
        // be told from report.txt by its content.
        QVERIFY(writeFile(_fixture->local(taggedName), "clashing file"));
    }

    // The first path is the name the server file should have had, the second the tagged file that
    // really holds its content. Nothing is written under the first path. The server files are
    // added before this call so that they are there when the dialog asks.
    std::unique_ptr<CaseClashFilenameDialog> makeDialog()
    {
        return std::make_unique<CaseClashFilenameDialog>(_fixture->account(), _fixture->folder,
                                                         _fixture->local(QStringLiteral("Report.txt")), _fixture->local(taggedName));
    }

private Q_SLOTS:
    // Qt Test runs this after each test function, also after a failed one, so no folder or server
    // is carried into the next test. Without a fixture it does nothing.
    void cleanup()
    {
        _fixture.reset();
    }

    // Needs no fixture, as the search is a static function that works on paths alone.
    void findsTheClashingFile()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        // The match lies one folder below the path asked for: the search for Report.txt must
        // descend into sub and find REPORT.TXT there.
        QVERIFY(writeFile(root + QStringLiteral("sub/REPORT.TXT"), "x"));
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(root + QStringLiteral("Report.txt")), root + QStringLiteral("sub/REPORT.TXT"));
        QVERIFY(QDir(root).mkpath(QStringLiteral("notes")));
        // The folder notes and the file Notes.md can lie side by side on every file system, since
        // their names differ by more than letter case.
        QVERIFY(writeFile(root + QStringLiteral("Notes.md"), "x"));
        // A folder never clashes with a file.
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(root + QStringLiteral("NOTES")), QString());
        // The very same spelling is the file itself and no clash; only notes.MD, which differs in
        // case, finds Notes.md.
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(root + QStringLiteral("Notes.md")), QString());
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(root + QStringLiteral("notes.MD")), root + QStringLiteral("Notes.md"));
    }

    void showsBothFiles()
    {
        makeFixture(QStringLiteral("/"));
        _fixture->server.davTree()->addFile(QStringLiteral("Report.txt"), "clashing file");
        auto dialog = makeDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Case Clash Conflict"));
        // The dialog was given Report.txt, yet this label must show report.txt, the spelling found
        // on disk.
        QCOMPARE(labelText(*dialog, "localVersionFilename"), QStringLiteral("report.txt"));
        QCOMPARE(labelText(*dialog, "remoteVersionFilename"), QStringLiteral("Report.txt"));
        // 13 is the length of "clashing file", the content of the server file.
        QCOMPARE(labelText(*dialog, "remoteVersionSize"), QLocale().formattedDataSize(13, 2));
        // Only the end is compared, because the link target before it contains the temporary
        // directory.
        QVERIFY(labelText(*dialog, "localVersionLink").endsWith(QStringLiteral("\">Open existing file</a>")));
        QVERIFY(labelText(*dialog, "descriptionLabel").contains(QStringLiteral("\"Report.txt\"")));
        // Names differing in letter case clash only where the file system ignores case: it is the
        // folder's file system that cannot hold both, never the operating system.
        QCOMPARE(labelText(*dialog, "explanationLabel"),
                 QStringLiteral("The file system of this folder (%1) does not support equal file names with only letter casing differences.")
                     .arg(QString::fromUtf8(QStorageInfo(_fixture->folder->path()).fileSystemType())));
        QVERIFY(!labelText(*dialog, "explanationLabel").contains(QSysInfo::prettyProductName()));
        QCOMPARE(caseClashTestButton(*dialog, QDialogButtonBox::Ok)->text(), QStringLiteral("Rename file"));
        // Has to be checked before the event loop runs again. The server's answer cannot have been
        // handled yet, so the edit is still locked; the next line lets events through and waits
        // for it to open.
        QVERIFY(!caseClashTestLineEdit(*dialog)->isEnabled());
        QTRY_VERIFY(caseClashTestLineEdit(*dialog)->isEnabled());
        QVERIFY(caseClashTestButton(*dialog, QDialogButtonBox::Ok)->isEnabled());
    }

    void refusedRenameOffersNo()
    {
        makeFixture(QStringLiteral("/"));
        _fixture->server.davTree()->addFile(QStringLiteral("Report.txt"), "clashing file");
        // The permissions are set before the dialog exists, so its first look at the file already
        // sees them. With this set the dialog refuses the rename.
        _fixture->server.davTree()->setPermissions(QStringLiteral("Report.txt"), QStringLiteral("RGDW"));
        auto dialog = makeDialog();
        // The pointer itself is the condition: it is null until the refusal has arrived and the No
        // button has been added.
        QTRY_VERIFY(caseClashTestButton(*dialog, QDialogButtonBox::No));
        QVERIFY(!caseClashTestButton(*dialog, QDialogButtonBox::Ok)->isEnabled());
        QVERIFY(!caseClashTestLineEdit(*dialog)->isEnabled());
        QVERIFY(!labelText(*dialog, "errorLabel").isEmpty());
    }

    void renamesTheClashingFile()
    {
        // The folder is synced with /Photos, not the server root, so the test also shows that the
        // new name is placed below the folder's remote path.
        makeFixture(QStringLiteral("/Photos"));
        auto *tree = _fixture->server.davTree();
        tree->addFile(QStringLiteral("Photos/Report.txt"), "clashing file");
        tree->addFile(QStringLiteral("Photos/report.txt"), "existing");
        auto dialog = makeDialog();
        QTRY_VERIFY(caseClashTestLineEdit(*dialog)->isEnabled());
        // The spies are connected before accept(), so no signal of the rename can be missed.
        QSignalSpy renamed(dialog.get(), &CaseClashFilenameDialog::successfulRename);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        caseClashTestLineEdit(*dialog)->setText(QStringLiteral("b.txt"));
        dialog->accept();
        // The rename goes through the server and ends later than accept() returns. The signal
        // carries the full server path with a leading slash, while the tree is asked without one.
        QTRY_COMPARE(renamed.count(), 1);
        QCOMPARE(renamed.first().first().toString(), QStringLiteral("/Photos/b.txt"));
        QCOMPARE(accepted.count(), 1);
        QVERIFY(tree->contains(QStringLiteral("Photos/b.txt")));
        QVERIFY(!tree->contains(QStringLiteral("Photos/Report.txt")));
        // The tagged file has been moved to the new name with its content, and the file that was
        // there first is left as it was.
        QCOMPARE(readFile(_fixture->local(QStringLiteral("b.txt"))), QByteArray("clashing file"));
        QVERIFY(!QFile::exists(_fixture->local(taggedName)));
        QCOMPARE(readFile(_fixture->local(QStringLiteral("report.txt"))), QByteArray("existing"));
    }

    void failedRenameDisablesOkUntilTheNextEdit()
    {
        makeFixture(QStringLiteral("/"));
        auto *tree = _fixture->server.davTree();
        tree->addFile(QStringLiteral("Report.txt"), "clashing file");
        // The target name is already taken on the server, which makes the rename fail.
        tree->addFile(QStringLiteral("b.txt"), "taken");
        auto dialog = makeDialog();
        QTRY_VERIFY(caseClashTestLineEdit(*dialog)->isEnabled());
        QSignalSpy renamed(dialog.get(), &CaseClashFilenameDialog::successfulRename);
        caseClashTestLineEdit(*dialog)->setText(QStringLiteral("b.txt"));
        dialog->accept();
        QTRY_VERIFY(!caseClashTestButton(*dialog, QDialogButtonBox::Ok)->isEnabled());
        QVERIFY(labelText(*dialog, "errorLabel").startsWith(QStringLiteral("Cannot rename file")));
        QCOMPARE(renamed.count(), 0);
        // The failure must cost nothing: the other file keeps its content and the tagged local
        // file is still there for another try.
        QCOMPARE(tree->content(QStringLiteral("b.txt")), QByteArray("taken"));
        QVERIFY(QFile::exists(_fixture->local(taggedName)));
        // Typing is enough to enable the button again, with no wait for the server in between.
        caseClashTestLineEdit(*dialog)->setText(QStringLiteral("c.txt"));
        QVERIFY(caseClashTestButton(*dialog, QDialogButtonBox::Ok)->isEnabled());
    }

    // A typed name with a leading blank is offered as it stands: "Use invalid name" renames the
    // clashing file to it, blank kept, unless the name is refused for another reason.
    void useInvalidNameRenamesToTheNameAsTyped()
    {
        makeFixture(QStringLiteral("/"));
        auto *tree = _fixture->server.davTree();
        tree->addFile(QStringLiteral("Report.txt"), "clashing file");
        auto dialog = makeDialog();
        QTRY_VERIFY(caseClashTestLineEdit(*dialog)->isEnabled());
        QSignalSpy renamed(dialog.get(), &CaseClashFilenameDialog::successfulRename);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        QSignalSpy rejected(dialog.get(), &QDialog::rejected);
        // Searches by text, as this is no standard button, and anew on each call, as the button
        // comes and goes with the typed name. Null means that it is not offered.
        const auto useInvalidNameButton = [&dialog]() -> QPushButton * {
            const auto buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->buttons();
            for (QAbstractButton *button : buttons) {
                if (button->text() == QLatin1String("Use invalid name"))
                    return qobject_cast<QPushButton *>(button);
            }
            return nullptr;
        };

        // The name has two problems. The leading blank is reported first and brings the offer;
        // taking the offer then brings up the slash, which cannot be waived.
        caseClashTestLineEdit(*dialog)->setText(QStringLiteral(" a/b.txt"));
        QCOMPARE(labelText(*dialog, "errorLabel"), QStringLiteral("Filename contains leading spaces."));
        QVERIFY(useInvalidNameButton());
        useInvalidNameButton()->click();
        QCOMPARE(labelText(*dialog, "errorLabel"), QStringLiteral("Filename contains illegal characters: /"));
        // The refused click neither closed the dialog nor touched the server file.
        QVERIFY(rejected.isEmpty());
        QVERIFY(tree->contains(QStringLiteral("Report.txt")));

        caseClashTestLineEdit(*dialog)->setText(QStringLiteral(" b.txt"));
        QVERIFY(useInvalidNameButton());
        useInvalidNameButton()->click();
        QTRY_COMPARE(renamed.count(), 1);
        // The folder's remote path is "/", so "/" followed by " b.txt" shows that the blank was
        // not trimmed.
        QCOMPARE(renamed.first().first().toString(), QStringLiteral("/ b.txt"));
        QCOMPARE(accepted.count(), 1);
        // Using the invalid name must end the dialog as accepted, not as cancelled.
        QCOMPARE(rejected.count(), 0);
        QVERIFY(tree->contains(QStringLiteral(" b.txt")));
        QVERIFY(!tree->contains(QStringLiteral("Report.txt")));
        QCOMPARE(readFile(_fixture->local(QStringLiteral(" b.txt"))), QByteArray("clashing file"));
        QVERIFY(!QFile::exists(_fixture->local(taggedName)));

        // A name without blanks takes the offer back.
        caseClashTestLineEdit(*dialog)->setText(QStringLiteral("c.txt"));
        QVERIFY(!useInvalidNameButton());
    }
};

// The class with Q_OBJECT is declared in a source file, so the moc file has to be included here,
// after the class.
VYN_TEST_CLASS(TestCaseClashDialog)
#include "testcaseclashdialog.moc"
