/*
 * Drives the invalid filename dialog against a real local folder and the test server that
 * `FolderFixture` holds, and judges it by its widgets, its signals, the requests the server got
 * and the files left on disk. Each test writes a file, opens the dialog on it through
 * `makeDialog`, types a name and accepts or clicks. Server rules, routes and tree entries are set
 * before the dialog is built, because it may send its first query on opening. Answers arrive
 * through the event loop, so results that depend on the server are awaited with the `QTRY_`
 * macros. `init` and `cleanup` give each data row a fresh fixture.
 */
#include "davtree.h"
#include "folderfixture.h"
#include "testfiles.h"
#include "httpresponse.h"
#include "invalidfilenamedialog.h"
#include "libsync/syncengine.h"
#include "testregistry.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {
using Mode = InvalidFilenameDialog::InvalidMode;
using Location = InvalidFilenameDialog::FileLocation;

// Widgets are found by object name, so renaming one in the dialog's form breaks these helpers at
// run time and not at compile time. `findChild` returns null when nothing matches.
QLineEdit *invalidNameTestLineEdit(QDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
}
QString errorText(QDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("errorLabel"))->text();
}
// `button` returns null when the box has no button of that kind, which lets a test check that a
// button is offered at all.
QPushButton *invalidNameTestButton(QDialog &dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which);
}
} // namespace

class TestInvalidFilenameDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _fixture;

    // Also called from within a test to replace the fixture `init` made with one for another
    // server path. A failing `QVERIFY` records the failure but returns from this function only,
    // not from its caller.
    void makeFixture(const QString &remotePath = QStringLiteral("/"))
    {
        _fixture.reset(); // the old folder set goes first
        // Without the reset, the new fixture would be built while the old one still exists, since
        // the assignment destroys the old object only after `make_unique` has returned.
        _fixture = std::make_unique<FolderFixture>(QStringLiteral("invalid"), remotePath);
        QVERIFY(_fixture->folder);
    }

    // The file is written first, so the dialog opens on a path that exists. It is created locally
    // only: a test that wants it on the server adds it to the DAV tree itself.
    std::unique_ptr<InvalidFilenameDialog> makeDialog(const QString &relativePath, Location location, Mode mode = Mode::InvalidOnServer)
    {
        // `QVERIFY` contains a bare `return` and can't be used in a function that returns a value.
        // Calling `qVerify` directly records the failure, and the function goes on.
        QTest::qVerify(writeFile(_fixture->local(relativePath), "content"), "writeFile", "", __FILE__, __LINE__);
        return std::make_unique<InvalidFilenameDialog>(_fixture->account(), _fixture->folder, _fixture->local(relativePath), location, mode);
    }

    // Counts requests by method whatever their path, so that a count of 0 proves that no such
    // request was sent for any file.
    [[nodiscard]] int requestCount(const QByteArray &verb) const
    {
        int count = 0;
        for (const auto &request : _fixture->server.requests()) {
            count += request.method == verb ? 1 : 0;
        }
        return count;
    }

private Q_SLOTS:
    void init()
    {
        makeFixture();
    }

    // The dialogs are locals of the test functions, so they are gone before the folder and account
    // they were given are destroyed here.
    void cleanup()
    {
        _fixture.reset();
    }

    // A name is refused for what is refused where the file goes: on most local file systems
    // only "/", on those that take only the names Windows takes nine characters, and what the
    // server refuses.
    void validatesTheTypedName_data()
    {
        // `restricted` is the rule of the local file system and `serverRefuses` that of the
        // server. The error and the OK button are separate columns because they don't go together:
        // a trailing blank shows a message and still leaves OK enabled.
        QTest::addColumn<bool>("restricted");
        QTest::addColumn<QStringList>("serverRefuses");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<QString>("error");
        const QStringList none;
        QTest::newRow("good") << false << none << QStringLiteral("good.txt") << true << QString();
        QTest::newRow("taken here and by the server") << false << none << QStringLiteral("a:b?:c") << true << QString();
        QTest::newRow("a slash, anywhere") << false << none << QStringLiteral("a/b") << false
                                           << QStringLiteral("Filename contains illegal characters: /");
        // The refused characters are listed in order of first appearance and without repeats:
        // "a:b?:c" has ":" at 1 and 4 and "?" at 3, which gives ": ?".
        QTest::newRow("restricted file system, each once") << true << none << QStringLiteral("a:b?:c") << false
                                                           << QStringLiteral("Filename contains illegal characters: : ?");
        // The colon in the same text is not listed, since neither the unrestricted file system nor
        // this server refuses it.
        QTest::newRow("refused by the server") << false << QStringList{QStringLiteral("?")} << QStringLiteral("a:b?:c") << false
                                               << QStringLiteral("Filename contains illegal characters: ?");
        // The final dot makes the name invalid without any single character being refused, so the
        // list after the colon stays empty. The empty name below gives the same text.
        QTest::newRow("final dot") << false << none << QStringLiteral("name.") << false << QStringLiteral("Filename contains illegal characters: ");
        QTest::newRow("unchanged") << true << none << QStringLiteral("bad|name.txt") << false
                                   << QStringLiteral("Filename contains illegal characters: |");
        // Two rules are broken here. The message speaks of the blank only, while the colon still
        // keeps OK disabled; compare the next row, where a blank alone does not disable it.
        QTest::newRow("leading blank wins") << true << none << QStringLiteral(" x:y") << false << QStringLiteral("Filename contains leading spaces.");
        QTest::newRow("trailing blank") << false << none << QStringLiteral("tail ") << true << QStringLiteral("Filename contains trailing spaces.");
        QTest::newRow("both blanks") << false << none << QStringLiteral(" both ") << true
                                     << QStringLiteral("Filename contains leading and trailing spaces.");
        QTest::newRow("empty") << false << none << QString() << false << QStringLiteral("Filename contains illegal characters: ");
        // Unlike the other rows with blanks, nothing is left of this name once they are trimmed,
        // so OK is disabled.
        QTest::newRow("blanks only") << false << none << QStringLiteral("  ") << false
                                     << QStringLiteral("Filename contains leading and trailing spaces.");
    }

    void validatesTheTypedName()
    {
        QFETCH(bool, restricted);
        QFETCH(QStringList, serverRefuses);
        QFETCH(QString, text);
        QFETCH(bool, okEnabled);
        QFETCH(QString, error);
        // Both sets of rules are in place before the dialog exists, so they hold from its first
        // check on.
        _fixture->folder->syncEngine().setRestrictedFileNames(restricted);
        _fixture->account()->setCapabilities(
            QVariantMap{{QStringLiteral("files"), QVariantMap{{QStringLiteral("forbidden_filename_characters"), serverRefuses}}}});
        auto dialog = makeDialog(QStringLiteral("bad|name.txt"), Location::LocalOnlyFile, Mode::InvalidOnSystem);
        // The field opens with the file's own name, and `QLineEdit` emits `textChanged` only when
        // the text differs. Without this detour the "unchanged" row would set the same text again
        // and trigger no validation.
        invalidNameTestLineEdit(*dialog)->setText(QStringLiteral("something else"));
        invalidNameTestLineEdit(*dialog)->setText(text);
        QCOMPARE(invalidNameTestButton(*dialog, QDialogButtonBox::Ok)->isEnabled(), okEnabled);
        QCOMPARE(errorText(*dialog), error);
    }

    // The explanation names only what the folder's file system refuses.
    void systemRulesNameWhatTheFolderRefuses_data()
    {
        QTest::addColumn<bool>("restricted");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("most file systems") << false
                                           << QStringLiteral("The following characters are not allowed on the system: / leading/trailing spaces");
        QTest::newRow("restricted file system")
            << true << QStringLiteral("The following characters are not allowed on the system: \\ / : ? * \" < > | leading/trailing spaces");
    }
    void systemRulesNameWhatTheFolderRefuses()
    {
        QFETCH(bool, restricted);
        QFETCH(QString, explanation);
        _fixture->folder->syncEngine().setRestrictedFileNames(restricted);
        // `InvalidOnSystem` selects the explanation built from the local rules;
        // `serverRulesAreListed` covers the one built from the server's capabilities.
        auto dialog = makeDialog(QStringLiteral("x .txt"), Location::LocalOnlyFile, Mode::InvalidOnSystem);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("explanationLabel"))->text(), explanation);
    }

    void localOnlyFileNeedsNoServer()
    {
        auto dialog = makeDialog(QStringLiteral("bad|name.txt"), Location::LocalOnlyFile, Mode::InvalidOnSystem);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Invalid filename"));
        QVERIFY(invalidNameTestButton(*dialog, QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(invalidNameTestButton(*dialog, QDialogButtonBox::Ok)->text(), QStringLiteral("Rename file"));
        QVERIFY(invalidNameTestLineEdit(*dialog)->isEnabled());
        QCOMPARE(invalidNameTestLineEdit(*dialog)->text(), QStringLiteral("bad|name.txt"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
                 QStringLiteral("The file \"bad|name.txt\" could not be synced because the name contains characters which are not allowed on this system."));
        // The absence of a request can't be awaited, so the event loop runs for a moment to let a
        // wrongly started query reach the server before the count is taken.
        QTest::qWait(50);
        QCOMPARE(requestCount("PROPFIND"), 0);
    }

    // Keeping the name is reported by its own signal, which carries the full local path, and the
    // dialog then closes as rejected: nothing was renamed, so `accepted` would mislead a listener.
    void leadingBlankOffersTheInvalidName()
    {
        auto dialog = makeDialog(QStringLiteral(" lead.txt"), Location::LocalOnlyFile);
        QCOMPARE(errorText(*dialog), QStringLiteral("Filename contains leading spaces."));
        // The standard button `No` is reused under another label, so it has to be looked up by its
        // role and not by its text.
        auto *useInvalid = invalidNameTestButton(*dialog, QDialogButtonBox::No);
        QVERIFY(useInvalid);
        QCOMPARE(useInvalid->text(), QStringLiteral("Use invalid name"));
        QSignalSpy accepted(dialog.get(), &InvalidFilenameDialog::acceptedInvalidName);
        QSignalSpy rejected(dialog.get(), &QDialog::rejected);
        useInvalid->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(accepted.first().first().toString(), _fixture->local(QStringLiteral(" lead.txt")));
        QCOMPARE(rejected.count(), 1);
    }

    // The permission strings differ only in N and V. "RGDNVW" has both and allows editing; "RGDNW"
    // lacks V and "RGDVW" lacks N, and either gap locks the field.
    void permissionDecidesEditing_data()
    {
        QTest::addColumn<QString>("permissions"); // empty: the file is not on the server
        QTest::addColumn<int>("status");          // answer of the PROPFIND when set
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("error");
        const QString denied = QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        QTest::newRow("rename and move") << QStringLiteral("RGDNVW") << 0 << true << QString();
        QTest::newRow("no move") << QStringLiteral("RGDNW") << 0 << false << denied;
        QTest::newRow("no rename") << QStringLiteral("RGDVW") << 0 << false << denied;
        // A file the server doesn't know has no permissions to respect, so a "not found" answer
        // unlocks the field, while the 403 of the next row keeps it locked and is shown.
        QTest::newRow("not on the server") << QString() << 0 << true << QString();
        QTest::newRow("forbidden") << QString() << 403 << false << QStringLiteral("Failed to fetch permissions with error 403");
    }

    void permissionDecidesEditing()
    {
        QFETCH(QString, permissions);
        QFETCH(int, status);
        QFETCH(bool, editable);
        QFETCH(QString, error);
        if (!permissions.isEmpty()) {
            _fixture->server.davTree()->addFile(QStringLiteral("a.txt"), "content");
            _fixture->server.davTree()->setPermissions(QStringLiteral("a.txt"), permissions);
        }
        if (status) {
            // The route replaces the tree's answer for this one path and method, so the error
            // comes back whether or not the file exists there.
            _fixture->server.setRoute("PROPFIND", _fixture->server.davPrefix() + QStringLiteral("a.txt"),
                                      HttpResponse::text(status, "no"));
        }
        auto dialog = makeDialog(QStringLiteral("a.txt"), Location::ServerFile);
        // No events have run since the dialog was built, so the answer can't have been handled yet
        // and the waiting state can be checked directly.
        QCOMPARE(errorText(*dialog), QStringLiteral("Checking rename permissions …"));
        QVERIFY(!invalidNameTestLineEdit(*dialog)->isEnabled());
        // Waits for the text to change at all rather than for the expected one, so a wrong message
        // fails at once in the comparison below and shows what it was.
        QTRY_VERIFY(errorText(*dialog) != QStringLiteral("Checking rename permissions …"));
        QCOMPARE(errorText(*dialog), error);
        QCOMPARE(invalidNameTestLineEdit(*dialog)->isEnabled(), editable);
        QCOMPARE(invalidNameTestButton(*dialog, QDialogButtonBox::Ok)->isEnabled(), editable);
    }

    // The folder's server path is joined to the file's relative path without a doubled or leading
    // slash: "/Photos" and "a.txt" give "Photos/a.txt", and "/" gives just "a.txt".
    void permissionQueryUsesTheFolderServerPath_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("subfolder") << QStringLiteral("/Photos") << QStringLiteral("Photos/a.txt");
        QTest::newRow("server root") << QStringLiteral("/") << QStringLiteral("a.txt");
    }

    void permissionQueryUsesTheFolderServerPath()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, expected);
        // The fixture from `init` syncs the server root, so it is replaced before the dialog takes
        // its account and folder from it.
        makeFixture(remotePath);
        auto dialog = makeDialog(QStringLiteral("a.txt"), Location::ServerFile);
        const QString path = _fixture->server.davPrefix() + expected;
        QTRY_COMPARE(_fixture->server.requests("PROPFIND", path).size(), 1);
        const QByteArray body = _fixture->server.requests("PROPFIND", path).first().body;
        QVERIFY(body.contains("permissions"));
        QVERIFY(body.contains("is-mount-root"));
    }

    // The typed name is trimmed, and only the last part of the path changes: "  b.txt " turns
    // "Docs/con.txt" into "Docs/b.txt".
    void renamesOnTheServer()
    {
        auto *tree = _fixture->server.davTree();
        tree->addFile(QStringLiteral("Docs/con.txt"), "content");
        auto dialog = makeDialog(QStringLiteral("Docs/con.txt"), Location::ServerFile);
        // The field unlocks only when the permission answer has arrived; accepting earlier would
        // test a dialog that is still waiting.
        QTRY_VERIFY(invalidNameTestLineEdit(*dialog)->isEnabled());
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        invalidNameTestLineEdit(*dialog)->setText(QStringLiteral("  b.txt "));
        dialog->accept();
        QTRY_COMPARE(accepted.count(), 1);
        QVERIFY(tree->contains(QStringLiteral("Docs/b.txt")));
        QVERIFY(!tree->contains(QStringLiteral("Docs/con.txt")));
        const auto moves = _fixture->server.requests("MOVE", _fixture->server.davPrefix() + QStringLiteral("Docs/con.txt"));
        QCOMPARE(moves.size(), 1);
        // "Overwrite: F" makes the server refuse the move if the target exists, which covers a
        // file that appears there between the name check and the move.
        QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
        QVERIFY(moves.first().header("Destination").endsWith("/Docs/b.txt"));
        // The local file keeps its name until the next sync.
        QVERIFY(QFile::exists(_fixture->local(QStringLiteral("Docs/con.txt"))));
    }

    void refusesANameTakenOnTheServer()
    {
        auto *tree = _fixture->server.davTree();
        tree->addFile(QStringLiteral("con.txt"), "content");
        tree->addFile(QStringLiteral("b.txt"), "other");
        auto dialog = makeDialog(QStringLiteral("con.txt"), Location::ServerFile);
        QTRY_VERIFY(invalidNameTestLineEdit(*dialog)->isEnabled());
        invalidNameTestLineEdit(*dialog)->setText(QStringLiteral("b.txt"));
        dialog->accept();
        QTRY_COMPARE(errorText(*dialog), QStringLiteral("Cannot rename file because a file with the same name does already exist on the server. Please pick another name."));
        // The refused name stays in the field with OK disabled until the text is edited, as the
        // last lines show with "c.txt".
        QVERIFY(!invalidNameTestButton(*dialog, QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(requestCount("MOVE"), 0);
        QCOMPARE(tree->content(QStringLiteral("b.txt")), QByteArray("other"));
        invalidNameTestLineEdit(*dialog)->setText(QStringLiteral("c.txt"));
        QVERIFY(invalidNameTestButton(*dialog, QDialogButtonBox::Ok)->isEnabled());
    }

    // The dialog is told that the file is on the server, yet the tree doesn't have it. The
    // permission query finds nothing, so the rename is done on disk instead of by a `MOVE`.
    void renamesALocalOnlyFileOnDisk()
    {
        auto dialog = makeDialog(QStringLiteral("Docs/a:b.txt"), Location::ServerFile);
        QTRY_VERIFY(invalidNameTestLineEdit(*dialog)->isEnabled());
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        invalidNameTestLineEdit(*dialog)->setText(QStringLiteral("b.txt"));
        dialog->accept();
        QTRY_COMPARE(accepted.count(), 1);
        QCOMPARE(readFile(_fixture->local(QStringLiteral("Docs/b.txt"))), QByteArray("content"));
        QVERIFY(!QFile::exists(_fixture->local(QStringLiteral("Docs/a:b.txt"))));
    }

    void anUnansweredNameCheckRenamesNothing()
    {
        // Only "not found" means that the new name is free.
        _fixture->server.setRoute("PROPFIND", _fixture->server.davPrefix() + QStringLiteral("b.txt"), HttpResponse::text(500, "broken"));
        // A local-only file needs no permission query, so the field is usable at once. The new
        // name is still looked up on the server when accepting, and that query meets the 500.
        auto dialog = makeDialog(QStringLiteral("a:b.txt"), Location::LocalOnlyFile);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        invalidNameTestLineEdit(*dialog)->setText(QStringLiteral("b.txt"));
        dialog->accept();
        QTRY_COMPARE(errorText(*dialog), QStringLiteral("Could not rename file. Please make sure you are connected to the server."));
        QCOMPARE(accepted.count(), 0);
        QVERIFY(QFile::exists(_fixture->local(QStringLiteral("a:b.txt"))));
    }

    void failedLocalRenameStaysOpen()
    {
        auto dialog = makeDialog(QStringLiteral("a:b.txt"), Location::LocalOnlyFile);
        // "b.txt" is taken on disk but free on the server, so the server check passes and the
        // local rename is the step that fails.
        QVERIFY(writeFile(_fixture->local(QStringLiteral("b.txt")), "already here"));
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        invalidNameTestLineEdit(*dialog)->setText(QStringLiteral("b.txt"));
        dialog->accept();
        // Only the start of the message is compared; what follows it is left open.
        QTRY_VERIFY(errorText(*dialog).startsWith(QStringLiteral("Could not rename local file. ")));
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(readFile(_fixture->local(QStringLiteral("b.txt"))), QByteArray("already here"));
    }

    void serverRulesAreListed()
    {
        _fixture->account()->setCapabilities(QVariantMap{
            {QStringLiteral("files"),
             QVariantMap{{QStringLiteral("forbidden_filename_characters"), QStringList{QStringLiteral("<"), QStringLiteral(">")}},
                         {QStringLiteral("forbidden_filename_extensions"), QStringList{QStringLiteral(".part")}}}}});
        auto dialog = makeDialog(QStringLiteral("x.txt"), Location::LocalOnlyFile, Mode::InvalidOnServer);
        const QString explanation = dialog->findChild<QLabel *>(QStringLiteral("explanationLabel"))->text();
        // Each kind of rule gets its own line, characters first, with its entries separated by
        // blanks.
        QCOMPARE(explanation, QStringLiteral("The following characters are not allowed: < >\n"
                                            "The following file extensions are not allowed: .part"));
    }
};

VYN_TEST_CLASS(TestInvalidFilenameDialog)
#include "testinvalidfilenamedialog.moc"
