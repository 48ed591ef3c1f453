/*
 * Drives a sync engine between a local folder and a test server and checks what becomes of a name
 * that turns from file to folder or back. A typical test writes to the server, syncs once so both
 * sides and the journal agree, changes one or both sides, syncs again and compares the two sides
 * as sorted lists of strings. Two tables supply the plain cases and those inside a renamed folder,
 * while the other tests change a side in the middle of a run, use virtual files or set server
 * permissions. The tests share one fixture member, made anew for each test row. Many end with an
 * extra run that must find nothing left to do, so a state that merely looks right but keeps
 * causing work fails too.
 */
#include "syncfixture.h"
#include "testregistry.h"

#include "csync/excludedfiles.h"
#include "csync/utility.h"
#include "csync/vfs.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// A synced file replaced by a folder of the same name, or a folder by a file, on one side or both.
struct TypeChangeCase
{
    const char *name;
    bool startsAsFolder; ///< "x" is the folder x/a.txt, x/sub/b.txt; else the file x
    // Runs after the first sync, when both sides and the journal agree on the starting state. A
    // failed check inside it leaves only the function it stands in, so the caller has to look at
    // QTest::currentTestFailed() afterwards.
    std::function<void(SyncFixture &)> change;
    /// Both sides afterwards ("path/" a folder, "path=content" a file), conflict copies named
    /// "x (conflicted copy)"; keep.txt, which no case touches, is added.
    QStringList expected;
    bool conflict = false; ///< a conflict copy is made, which the next run uploads
};

// A placeholder's local name is the server name with this appended, and the journal records it
// under that same name: x on the server is "x" plus the suffix here. Lookups under the plain name
// do not find it.
const QString typeChangeSuffix = QStringLiteral(".Tessvel_virtual");

// Takes whatever is at the path, a folder with all it holds or a single file. A path that does not
// exist is no folder, so QFile::remove is tried, returns false and the check fails. That way a
// case cannot go on from a wrong starting state.
void typeChangeRemoveLocal(SyncFixture &f, const QString &path)
{
    const QFileInfo info(f.localFile(path));
    QVERIFY(info.isDir() ? QDir(info.filePath()).removeRecursively() : QFile::remove(info.filePath()));
}

// Only clears the path on the server, a folder together with its contents. The caller must write
// the entry of the other type next, or the case becomes a plain removal.
void typeChangeReplaceRemote(SyncFixture &f, const QString &path)
{
    QVERIFY(f.remote().remove(path));
}

// The list is a function-local static, built at the first call and then shared. The index a data
// row carries therefore picks the same case in the _data function and in the test.
const QList<TypeChangeCase> &typeChangeCases()
{
    static const QList<TypeChangeCase> cases = {
        {"local file to folder", false,
         [](SyncFixture &f) {
             // The file has to go first: x/a.txt cannot be created while x itself is a file.
             typeChangeRemoveLocal(f, QStringLiteral("x"));
             f.writeLocal(QStringLiteral("x/a.txt"), "new");
             f.writeLocal(QStringLiteral("x/sub/c.txt"), "c");
         },
         {"x/", "x/a.txt=new", "x/sub/", "x/sub/c.txt=c"}},
        {"local folder to file", true,
         [](SyncFixture &f) {
             // The recursive removal also takes x/a.txt and x/sub/b.txt, so the server must lose
             // them as well: the expected listing is x=file alone.
             typeChangeRemoveLocal(f, QStringLiteral("x"));
             f.writeLocal(QStringLiteral("x"), "file");
         },
         {"x=file"}},
        {"remote file to folder", false,
         [](SyncFixture &f) {
             typeChangeReplaceRemote(f, QStringLiteral("x"));
             f.writeRemote(QStringLiteral("x/a.txt"), "new");
             f.writeRemote(QStringLiteral("x/sub/c.txt"), "c");
         },
         {"x/", "x/a.txt=new", "x/sub/", "x/sub/c.txt=c"}},
        {"remote folder to file", true,
         [](SyncFixture &f) {
             typeChangeReplaceRemote(f, QStringLiteral("x"));
             f.writeRemote(QStringLiteral("x"), "file");
         },
         {"x=file"}},
        {"both sides file to folder", false,
         [](SyncFixture &f) {
             typeChangeRemoveLocal(f, QStringLiteral("x"));
             // The two new folders hold different names, l.txt here and r.txt on the server. Both
             // sides agree that x is a folder, so the contents merge and no conflict copy is
             // expected.
             f.writeLocal(QStringLiteral("x/l.txt"), "l");
             typeChangeReplaceRemote(f, QStringLiteral("x"));
             f.writeRemote(QStringLiteral("x/r.txt"), "r");
         },
         {"x/", "x/l.txt=l", "x/r.txt=r"}},
        {"both sides folder to file", true,
         [](SyncFixture &f) {
             typeChangeRemoveLocal(f, QStringLiteral("x"));
             // The contents differ on purpose. The server's version keeps the name x and the local
             // one moves to the copy, which the words "local" and "remote" make visible in the
             // listing.
             f.writeLocal(QStringLiteral("x"), "local");
             typeChangeReplaceRemote(f, QStringLiteral("x"));
             f.writeRemote(QStringLiteral("x"), "remote");
         },
         {"x=remote", "x (conflicted copy)=local"}, true},
        {"local file to folder, file edited on the server", false,
         [](SyncFixture &f) {
             typeChangeRemoveLocal(f, QStringLiteral("x"));
             f.writeLocal(QStringLiteral("x/a.txt"), "new");
             // Without this edit the local folder would simply win, as in the first case. With it
             // the server's file takes the name x, and the whole local folder is moved aside,
             // x/a.txt becoming x (conflicted copy)/a.txt.
             f.writeRemote(QStringLiteral("x"), "edited");
         },
         {"x=edited", "x (conflicted copy)/", "x (conflicted copy)/a.txt=new"}, true},
        {"local folder to file, folder edited on the server", true,
         [](SyncFixture &f) {
             typeChangeRemoveLocal(f, QStringLiteral("x"));
             f.writeLocal(QStringLiteral("x"), "file");
             // One edited file is enough to bring the whole server folder back: x/sub/b.txt=b is
             // expected too, although the server did not touch it and the user removed it here
             // along with x.
             f.writeRemote(QStringLiteral("x/a.txt"), "edited");
         },
         {"x/", "x/a.txt=edited", "x/sub/", "x/sub/b.txt=b", "x (conflicted copy)=file"}, true},
        {"local folder to file, new file in the server folder", true,
         [](SyncFixture &f) {
             typeChangeRemoveLocal(f, QStringLiteral("x"));
             f.writeLocal(QStringLiteral("x"), "file");
             // Nothing known is edited here, a new file is added one level down. It must count as
             // a change of x all the same, so x/a.txt and x/sub/b.txt return unchanged beside it.
             f.writeRemote(QStringLiteral("x/sub/new.txt"), "n");
         },
         {"x/", "x/a.txt=a", "x/sub/", "x/sub/b.txt=b", "x/sub/new.txt=n", "x (conflicted copy)=file"}, true},
        {"remote file to folder, file edited locally", false,
         [](SyncFixture &f) {
             // The local side still has a file, now with text the server never had. The server's
             // folder takes the name x, and that text must survive as x (conflicted copy).
             f.writeLocal(QStringLiteral("x"), "edited");
             typeChangeReplaceRemote(f, QStringLiteral("x"));
             f.writeRemote(QStringLiteral("x/a.txt"), "new");
         },
         {"x/", "x/a.txt=new", "x (conflicted copy)=edited"}, true},
        {"remote folder to file, folder edited locally", true,
         [](SyncFixture &f) {
             // Only a.txt is edited, but the folder is moved aside as a unit. The untouched b.txt
             // goes with it and reaches the server again under the copy's name.
             f.writeLocal(QStringLiteral("x/a.txt"), "edited");
             typeChangeReplaceRemote(f, QStringLiteral("x"));
             f.writeRemote(QStringLiteral("x"), "file");
         },
         {"x=file", "x (conflicted copy)/", "x (conflicted copy)/a.txt=edited", "x (conflicted copy)/sub/",
          "x (conflicted copy)/sub/b.txt=b"},
         true},
        {"remote folder to file, new local file in the folder", true,
         [](SyncFixture &f) {
             // The only local change is a new file two levels down. It has to be noticed before x
             // is replaced, since removing the folder as unchanged would lose it.
             f.writeLocal(QStringLiteral("x/sub/new.txt"), "n");
             typeChangeReplaceRemote(f, QStringLiteral("x"));
             f.writeRemote(QStringLiteral("x"), "file");
         },
         {"x=file", "x (conflicted copy)/", "x (conflicted copy)/a.txt=a", "x (conflicted copy)/sub/",
          "x (conflicted copy)/sub/b.txt=b", "x (conflicted copy)/sub/new.txt=n"},
         true},
    };
    return cases;
}

/// A type change of A/x in a folder A renamed to B on one side or the other.
struct RenamedFolderCase
{
    const char *name;
    bool startsAsFolder; ///< A/x is the folder A/x/a.txt; else the file A/x
    std::function<void(SyncFixture &)> change;
    QStringList expected; ///< both sides afterwards; B/y, which no case touches, is added
};

// Renames within the sync root, so A/x and A/y move along. After this the local paths begin with B
// while the server still has A until the next run.
void renameLocally(SyncFixture &f)
{
    QVERIFY(QDir(f.localPath()).rename(QStringLiteral("A"), QStringLiteral("B")));
}

// The counterpart on the server: there the paths begin with B at once, while the local folder is
// still A until a run carries the move over.
void renameRemotely(SyncFixture &f)
{
    QVERIFY(f.remote().move(QStringLiteral("A"), QStringLiteral("B")));
}

// Each case starts from A/x, or A/x/a.txt for a folder, with content "a", next to A/y. The first
// four make both changes on one side; the last two split the rename and the type change between
// the sides.
const QList<RenamedFolderCase> &renamedFolderCases()
{
    static const QList<RenamedFolderCase> cases = {
        {"renamed here, file to folder here", false,
         [](SyncFixture &f) {
             renameLocally(f);
             // The rename has already happened on this side, so the entry is now reached as B/x.
             // With A/x nothing would be found and the check in the helper would fail.
             typeChangeRemoveLocal(f, QStringLiteral("B/x"));
             f.writeLocal(QStringLiteral("B/x/n.txt"), "n");
         },
         {"B/", "B/x/", "B/x/n.txt=n"}},
        {"renamed here, folder to file here", true,
         [](SyncFixture &f) {
             renameLocally(f);
             typeChangeRemoveLocal(f, QStringLiteral("B/x"));
             f.writeLocal(QStringLiteral("B/x"), "file");
         },
         {"B/", "B/x=file"}},
        {"renamed on the server, file to folder there", false,
         [](SyncFixture &f) {
             renameRemotely(f);
             typeChangeReplaceRemote(f, QStringLiteral("B/x"));
             f.writeRemote(QStringLiteral("B/x/n.txt"), "n");
         },
         {"B/", "B/x/", "B/x/n.txt=n"}},
        {"renamed on the server, folder to file there", true,
         [](SyncFixture &f) {
             renameRemotely(f);
             typeChangeReplaceRemote(f, QStringLiteral("B/x"));
             f.writeRemote(QStringLiteral("B/x"), "file");
         },
         {"B/", "B/x=file"}},
        {"renamed here, file to folder on the server", false,
         [](SyncFixture &f) {
             renameLocally(f);
             // The rename is local and has not been synced, so the server still calls the folder
             // A. The run has to carry this change from A/x over to B/x, where the expected
             // listing has it.
             typeChangeReplaceRemote(f, QStringLiteral("A/x"));
             f.writeRemote(QStringLiteral("A/x/n.txt"), "n");
         },
         {"B/", "B/x/", "B/x/n.txt=n"}},
        {"renamed on the server, file to folder here", false,
         [](SyncFixture &f) {
             renameRemotely(f);
             // The mirror of the case before: the server has B already, but the local folder is
             // still A, and its new content must end up under B/x.
             typeChangeRemoveLocal(f, QStringLiteral("A/x"));
             f.writeLocal(QStringLiteral("A/x/n.txt"), "n");
         },
         {"B/", "B/x/", "B/x/n.txt=n"}},
    };
    return cases;
}

} // namespace

/**
 * A synced file replaced by a folder of the same name, or a folder by a file: the side that
 * changed wins as for any change, and what changed on the other side meanwhile is kept as a
 * conflict copy.
 */
class TestTypeChange : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;
    // Filled by useVirtualFiles() and null in tests that do not call it, so it may be used only
    // after that call.
    QSharedPointer<Vfs> vfs;

    // Cuts the varying part out of a conflict copy's name, so listings can be compared with fixed
    // strings: "x (conflicted copy 1)/a.txt" becomes "x (conflicted copy)/a.txt". Every match in
    // the path is replaced. Two copies of one file would give two like names, and the longer list
    // would still fail the comparison.
    static QString normalised(const QString &path)
    {
        static const QRegularExpression copy(QStringLiteral(" \\(conflicted copy [^)]*\\)"));
        QString result = path;
        return result.replace(copy, QStringLiteral(" (conflicted copy)"));
    }

    // Lists the local tree in the form the expected lists use: "path/" for a folder,
    // "path=content" for a file. An untouched placeholder shows as its suffixed name with nothing
    // after the equals sign.
    [[nodiscard]] QStringList localState() const
    {
        QStringList state;
        // Hidden entries are included on purpose, so a hidden file left behind by a run shows up
        // as an unexpected entry.
        QDirIterator it(f->localDir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString relative = QDir(f->localDir.path()).relativeFilePath(it.filePath());
            // The database files lie in the synced folder but are no user data. The match is on
            // the beginning of the name, so names with something appended, such as
            // .sync_test.db-wal, are skipped too.
            if (relative.startsWith(QLatin1String(".sync_test.db")))
                continue;
            // The content is read by the real relative name; only the name put in the list is
            // normalised, as no file on disk has the shortened one.
            state.append(it.fileInfo().isDir() ? normalised(relative) + QLatin1Char('/')
                                               : normalised(relative) + QLatin1Char('=')
                                                   + QString::fromUtf8(f->localContent(relative)));
        }
        // The iterator promises no order. Sorting goes by character code, where a space comes
        // before "/" and "/" before "=", so "x (conflicted copy)/" precedes "x/", and "x/"
        // precedes "x=file". Expected lists that are compared directly must be written in that
        // order.
        state.sort();
        return state;
    }

    // Builds the same kind of list from the server's own data, so the two sides can be held
    // against one expected list. It reads the remote directly and sends no request that would
    // disturb the counts.
    [[nodiscard]] QStringList remoteState() const
    {
        QStringList state;
        for (const QString &path : f->remote().paths()) {
            const auto entry = f->remote().entry(path);
            state.append(entry->isCollection ? normalised(path) + QLatin1Char('/')
                                             : normalised(path) + QLatin1Char('=')
                                                 + QString::fromUtf8(f->remote().content(path)));
        }
        state.sort();
        return state;
    }

    // Gives a default-constructed record when the journal lookup fails, so callers ask isValid()
    // before they rely on a field.
    SyncJournalFileRecord record(const QString &path) const
    {
        SyncJournalFileRecord rec;
        if (!f->journal->getFileRecord(path, &rec))
            return {};
        return rec;
    }

    // Sums the requests that move or change data. Others, such as the PROPFIND listings a run
    // needs even when nothing changed, are left out, so a settled run can be expected to add
    // nothing.
    [[nodiscard]] int transferRequests() const
    {
        int count = 0;
        for (const QByteArray method : {"GET", "PUT", "DELETE", "MKCOL", "MOVE"})
            count += f->requestCount(method);
        return count;
    }

    /// A run that finds nothing to do: no item, no transfer.
    /// Both sides hold @p expected (in any order), and a further run has nothing to do.
    void verifyBothSidesSettleAs(QStringList expected)
    {
        // The states come back sorted, so the expected list must be too. The parameter is taken by
        // value, which lets callers append entries such as keep.txt in any order.
        expected.sort();
        QCOMPARE(localState(), expected);
        QCOMPARE(remoteState(), expected);
        verifySettled();
    }

    // Runs one more sync and requires that it succeeds, reports no errors, completes no item and
    // sends no transfer. The request count is compared with its value just before the run, so
    // earlier transfers of the test do not matter.
    void verifySettled()
    {
        const int before = transferRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QStringList items;
        for (const auto &item : std::as_const(f->completed)) {
            // A conflict that merely still stands is no work of this run. Counting it would make
            // every test that ends with a conflict copy fail here.
            if (SyncFixture::isStandingConflict(*item))
                continue;
            // The file name and the number of its instruction go into the failure message, so a
            // failure shows what the engine still wanted to do.
            items.append(QStringLiteral("%1 %2").arg(item->_file).arg(int(item->_instruction)));
        }
        QVERIFY2(items.isEmpty(), qPrintable(items.join(QLatin1Char('\n'))));
        QCOMPARE(transferRequests(), before);
    }

    // Gives the fixture a new engine, so it belongs at the start of a test: before the first sync,
    // before anything connects to the engine's signals, and before vfs is used.
    void useVirtualFiles() { f->makeEngineWithVirtualFiles(vfs); }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no row sees the files,
    // server, journal or engine of another.
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup()
    {
        // The fixture goes first, while this class still holds its reference to vfs, so the engine
        // is not torn down after the virtual file layer it works with.
        f.reset();
        vfs.reset();
    }

    // A row holds only the index of its case. The case itself, with its lambda, is looked up again
    // in the test, so its type need not be known to Qt's meta-type system.
    void typeChangeSyncs_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < typeChangeCases().size(); ++i)
            QTest::newRow(typeChangeCases().at(i).name) << i;
    }
    void typeChangeSyncs()
    {
        QFETCH(int, index);
        const TypeChangeCase &testCase = typeChangeCases().at(index);
        // An entry no case touches: it must come out unchanged on both sides, which shows that a
        // type change of x does not reach its neighbours.
        f->writeRemote(QStringLiteral("keep.txt"), "k");
        if (testCase.startsAsFolder) {
            f->writeRemote(QStringLiteral("x/a.txt"), "a");
            f->writeRemote(QStringLiteral("x/sub/b.txt"), "b");
        } else {
            f->writeRemote(QStringLiteral("x"), "old");
        }
        QVERIFY(f->sync());
        // Checks the starting point. If x had not arrived with the intended type, the change below
        // would test something else.
        QVERIFY(QFileInfo(f->localFile(QStringLiteral("x"))).isDir() == testCase.startsAsFolder);

        testCase.change(*f);
        // The checks in the case's helpers return only from those helpers. Without this test the
        // run would go on from a half-made change and report misleading failures.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(!item->hasErrorStatus(), qPrintable(item->_file + QLatin1String(": ") + item->_errorString));
        // A file kept as a conflict copy is reported under its own name; a folder moved aside is
        // an ordinary new folder.
        const bool fileCopy = std::any_of(testCase.expected.cbegin(), testCase.expected.cend(), [](const QString &entry) {
                   // The equals sign tells a file from a folder: "x (conflicted copy)=local"
                   // matches, "x (conflicted copy)/" does not. So "both sides folder to file"
                   // expects one reported copy, and "local file to folder, file edited on the
                   // server" expects none.
                   return entry.startsWith(QLatin1String("x (conflicted copy)="));
               });
        const QStringList reported = f->conflictCopiesReported();
        QCOMPARE(reported.size(), fileCopy ? 1 : 0);
        for (const QString &copy : reported)
            QVERIFY2(Utility::isConflictFile(copy), qPrintable(copy));
        // The conflict copy is a new local entry: the next run uploads it.
        if (testCase.conflict)
            QVERIFY(f->sync());

        QStringList expected = testCase.expected;
        expected.append(QStringLiteral("keep.txt=k"));
        verifyBothSidesSettleAs(expected);

        // The journal knows x as what it is now, and nothing below a file.
        const bool isFolder = expected.contains(QStringLiteral("x/"));
        const SyncJournalFileRecord rec = record(QStringLiteral("x"));
        QVERIFY(rec.isValid());
        QCOMPARE(rec.isDirectory(), isFolder);
        // Matters for cases that began with a folder: a record of x/a.txt left in the journal
        // would describe a file below something that is now a file.
        if (!isFolder)
            QVERIFY(!record(QStringLiteral("x/a.txt")).isValid());
    }

    void serverFileChangedDuringTheRunIsKept()
    {
        // The server file changes after discovery saw it unchanged: it is not removed for the
        // local folder; the next run makes the conflict.
        f->writeRemote(QStringLiteral("x"), "old");
        QVERIFY(f->sync());
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("x"))));
        f->writeLocal(QStringLiteral("x/a.txt"), "new");
        // The signal comes after discovery and before the changes are carried out. The run
        // therefore still plans to replace an unchanged file, and has to notice at the last moment
        // that the server's file is a different one.
        QObject::connect(f->engine.get(), &SyncEngine::aboutToPropagate, f->engine.get(),
                         [this] { f->writeRemote(QStringLiteral("x"), "edited meanwhile"); });
        // The result is not checked, since this run cannot finish its plan. What counts is that
        // its items end as soft errors and both versions are still there.
        f->sync();
        // Nothing went into the folder's place on the server: nothing failed there.
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_status == SyncFileItem::SoftError, qPrintable(item->_file + QLatin1String(": ") + item->_errorString));
        QCOMPARE(f->remote().content(QStringLiteral("x")), QByteArray("edited meanwhile"));
        QVERIFY(!f->remote().contains(QStringLiteral("x/a.txt")));
        QCOMPARE(f->localContent(QStringLiteral("x/a.txt")), QByteArray("new"));
        // Without this the handler would write the server's file again in every later run, and the
        // state could not settle.
        QObject::disconnect(f->engine.get(), &SyncEngine::aboutToPropagate, nullptr, nullptr);

        // The first of these runs sees the conflict and moves the local folder aside; the second
        // uploads the copy, which is a new local entry by then.
        QVERIFY(f->sync());
        QVERIFY(f->sync());
        QStringList expected = {QStringLiteral("x=edited meanwhile"), QStringLiteral("x (conflicted copy)/"),
                                QStringLiteral("x (conflicted copy)/a.txt=new")};
        verifyBothSidesSettleAs(expected);
    }

    void localFileChangedDuringTheRunIsKept()
    {
        // The local file changes after discovery saw it unchanged: it is not removed for the
        // server's folder.
        f->writeRemote(QStringLiteral("x"), "old");
        QVERIFY(f->sync());
        QVERIFY(f->remote().remove(QStringLiteral("x")));
        f->writeRemote(QStringLiteral("x/a.txt"), "new");
        // The edit lands after discovery has planned to put the server's folder in place of the
        // old file, so the removal has to check the file again before it acts.
        QObject::connect(f->engine.get(), &SyncEngine::aboutToPropagate, f->engine.get(),
                         [this] { f->writeLocal(QStringLiteral("x"), "edited meanwhile"); });
        f->sync();
        QCOMPARE(f->localContent(QStringLiteral("x")), QByteArray("edited meanwhile"));
        QObject::disconnect(f->engine.get(), &SyncEngine::aboutToPropagate, nullptr, nullptr);

        // The first run now sees the edit, moves the file aside and brings the folder; the second
        // uploads the copy.
        QVERIFY(f->sync());
        QVERIFY(f->sync());
        QStringList expected = {QStringLiteral("x/"), QStringLiteral("x/a.txt=new"),
                                QStringLiteral("x (conflicted copy)=edited meanwhile")};
        verifyBothSidesSettleAs(expected);
    }

    void localEntryGoneBeforeItsConflictCopyIsARemoval_data()
    {
        QTest::addColumn<bool>("virtualFiles");
        QTest::newRow("files") << false;
        QTest::newRow("virtual files") << true;
    }

    void localEntryGoneBeforeItsConflictCopyIsARemoval()
    {
        // The user replaces a folder by a file while the server edits a file in the folder, then
        // removes the file before the run moves it aside: the folder was removed here. Only the
        // server's edit comes back; the files the user removed with the folder do not.
        QFETCH(bool, virtualFiles);
        if (virtualFiles) {
            useVirtualFiles();
            // Pinned like this, files arrive with their content rather than as placeholders. Both
            // data rows can then share one expected listing with plain names and contents.
            QVERIFY(vfs->setItemPinState(QString(), PinState::AlwaysLocal));
        }
        f->writeRemote(QStringLiteral("x/a.txt"), "a");
        f->writeRemote(QStringLiteral("x/sub/b.txt"), "b");
        QVERIFY(f->sync());
        typeChangeRemoveLocal(*f, QStringLiteral("x"));
        f->writeLocal(QStringLiteral("x"), "file");
        f->writeRemote(QStringLiteral("x/a.txt"), "edited");
        // Takes the file away once the run has decided to keep it as a conflict copy, so there is
        // nothing left to move aside when its turn comes.
        QObject::connect(f->engine.get(), &SyncEngine::aboutToPropagate, f->engine.get(),
                         [this] { QVERIFY(QFile::remove(f->localFile(QStringLiteral("x")))); });
        f->sync();
        QObject::disconnect(f->engine.get(), &SyncEngine::aboutToPropagate, nullptr, nullptr);
        QVERIFY(f->sync());
        // x/sub/b.txt is absent on both sides: the removal of the folder stands for files the
        // server did not change. x/a.txt was edited there, so it returns with the new content.
        verifyBothSidesSettleAs({QStringLiteral("x/"), QStringLiteral("x/a.txt=edited")});
    }

    void serverFileInTheWayOfANewFolderIsKept()
    {
        // A file comes to the server after discovery, where the new local folder is to be
        // created: nothing goes into it, and no folder is recorded for it.
        f->writeLocal(QStringLiteral("x/a.txt"), "mine");
        QObject::connect(f->engine.get(), &SyncEngine::aboutToPropagate, f->engine.get(),
                         [this] { f->writeRemote(QStringLiteral("x"), "theirs"); });
        f->sync();
        QObject::disconnect(f->engine.get(), &SyncEngine::aboutToPropagate, nullptr, nullptr);
        const SyncFileItemPtr folder = f->completedItem(QStringLiteral("x"));
        // The item is dereferenced next, so a run that reported nothing for x must stop here.
        QVERIFY(folder);
        QCOMPARE(folder->_status, SyncFileItem::SoftError);
        QVERIFY(!record(QStringLiteral("x")).isValid());
        QVERIFY(!record(QStringLiteral("x/a.txt")).isValid());
        // No upload has been made in this test before, so the total must still be zero: the
        // content of the folder must not be sent when the folder itself could not be made.
        QCOMPARE(f->requestCount("PUT"), 0);
        QCOMPARE(remoteState(), QStringList({QStringLiteral("x=theirs")}));
        QCOMPARE(f->localContent(QStringLiteral("x/a.txt")), QByteArray("mine"));

        // The next runs handle the file and the folder as any such pair: both are kept.
        QVERIFY(f->sync());
        QVERIFY(f->sync());
        QStringList expected = {QStringLiteral("x=theirs"), QStringLiteral("x (conflicted copy)/"),
                                QStringLiteral("x (conflicted copy)/a.txt=mine")};
        verifyBothSidesSettleAs(expected);
    }

    void serverFolderMadeMeanwhileIsTheNewFolder()
    {
        // The server gets the folder itself after discovery: it is the folder wanted, and the
        // local file goes into it.
        f->writeLocal(QStringLiteral("x/a.txt"), "mine");
        // Writing x/b.txt makes the folder x on the server as well. When the run comes to create x
        // it finds a folder there, which, unlike a file, is just what it needs.
        QObject::connect(f->engine.get(), &SyncEngine::aboutToPropagate, f->engine.get(),
                         [this] { f->writeRemote(QStringLiteral("x/b.txt"), "theirs"); });
        QVERIFY(f->sync());
        QObject::disconnect(f->engine.get(), &SyncEngine::aboutToPropagate, nullptr, nullptr);
        QCOMPARE(f->completedItem(QStringLiteral("x"))->_status, SyncFileItem::Success);
        QVERIFY(record(QStringLiteral("x")).isDirectory());
        QCOMPARE(f->remote().content(QStringLiteral("x/a.txt")), QByteArray("mine"));

        // Discovery ran before x/b.txt existed, so the run above could not know of it. This one
        // fetches it.
        QVERIFY(f->sync());
        const QStringList expected = {QStringLiteral("x/"), QStringLiteral("x/a.txt=mine"), QStringLiteral("x/b.txt=theirs")};
        QCOMPARE(localState(), expected);
        QCOMPARE(remoteState(), expected);
        verifySettled();
    }

    void localFolderReplacesPlaceholder()
    {
        useVirtualFiles();
        f->writeRemote(QStringLiteral("x"), "old");
        QVERIFY(f->sync());
        QCOMPARE(localState(), QStringList({QStringLiteral("x") + typeChangeSuffix + QLatin1Char('=')}));

        // The user sees the placeholder under its suffixed name, so that is the entry to delete
        // before a folder x is made.
        QVERIFY(QFile::remove(f->localFile(QStringLiteral("x") + typeChangeSuffix)));
        f->writeLocal(QStringLiteral("x/a.txt"), "new");
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        const QStringList expected = {QStringLiteral("x/"), QStringLiteral("x/a.txt=new")};
        QCOMPARE(remoteState(), expected);
        QCOMPARE(localState(), expected);
        // The old entry and the new one have different names in the journal. The suffixed record
        // must be dropped, not just the plain one added, or the journal would know both a file and
        // a folder for x.
        QVERIFY(!record(QStringLiteral("x") + typeChangeSuffix).isValid());
        QVERIFY(record(QStringLiteral("x")).isDirectory());
        verifySettled();
    }

    void serverFolderReplacesPlaceholderWrittenInto()
    {
        useVirtualFiles();
        f->writeRemote(QStringLiteral("x"), "old");
        QVERIFY(f->sync());
        // The user saved text into the placeholder; meanwhile the server's file became a folder.
        QVERIFY(writeFile(f->localFile(QStringLiteral("x") + typeChangeSuffix), "typed into the placeholder"));
        QVERIFY(f->remote().remove(QStringLiteral("x")));
        f->writeRemote(QStringLiteral("x/a.txt"), "a");
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->completedItem(QStringLiteral("x"))->_status, SyncFileItem::Success);
        // The typed text is kept as a file, so it is reported as a conflict copy, unlike a folder
        // that is moved aside.
        QCOMPARE(f->conflictCopiesReported().size(), 1);

        // The text is kept as a conflict copy, which goes up with the next run.
        QVERIFY(f->sync());
        // Two things meet here: the copy is a real file without the suffix, because it holds the
        // user's text, while x/a.txt is new from the server and so is only a placeholder.
        QCOMPARE(localState(), QStringList({QStringLiteral("x (conflicted copy)=typed into the placeholder"), QStringLiteral("x/"),
                                            QStringLiteral("x/a.txt") + typeChangeSuffix + QLatin1Char('=')}));
        QCOMPARE(remoteState(), QStringList({QStringLiteral("x (conflicted copy)=typed into the placeholder"),
                                             QStringLiteral("x/"), QStringLiteral("x/a.txt=a")}));
        QVERIFY(!record(QStringLiteral("x") + typeChangeSuffix).isValid());
        verifySettled();
    }

    void localFileReplacesFolderOfPlaceholders()
    {
        useVirtualFiles();
        f->writeRemote(QStringLiteral("x/a.txt"), "a");
        f->writeRemote(QStringLiteral("x/sub/b.txt"), "b");
        QVERIFY(f->sync());
        QCOMPARE(localState(), QStringList({QStringLiteral("x/"), QStringLiteral("x/a.txt") + typeChangeSuffix + QLatin1Char('='),
                                            QStringLiteral("x/sub/"),
                                            QStringLiteral("x/sub/b.txt") + typeChangeSuffix + QLatin1Char('=')}));

        // Removes the placeholders along with the folder. That must count as removing the files
        // they stand for, so that the server's x/a.txt and x/sub/b.txt give way to the new file.
        QVERIFY(QDir(f->localFile(QStringLiteral("x"))).removeRecursively());
        f->writeLocal(QStringLiteral("x"), "file");
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(remoteState(), QStringList({QStringLiteral("x=file")}));
        QCOMPARE(localState(), QStringList({QStringLiteral("x=file")}));
        QVERIFY(!record(QStringLiteral("x/a.txt") + typeChangeSuffix).isValid());
        verifySettled();
    }

    void serverFileReplacesFolderOfPlaceholders()
    {
        useVirtualFiles();
        f->writeRemote(QStringLiteral("x/a.txt"), "a");
        QVERIFY(f->sync());

        QVERIFY(f->remote().remove(QStringLiteral("x")));
        f->writeRemote(QStringLiteral("x"), "file");
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        // The server's new file arrives as a placeholder, as any new file does.
        QCOMPARE(localState(), QStringList({QStringLiteral("x") + typeChangeSuffix + QLatin1Char('=')}));
        // Counted over the whole test: neither the old x/a.txt nor the new x may be downloaded
        // just to carry out the replacement.
        QCOMPARE(f->requestCount("GET"), 0);
        QCOMPARE(record(QStringLiteral("x") + typeChangeSuffix)._type, ItemTypeVirtualFile);
        // The plain name belonged to the folder. The new file is recorded under the suffixed name
        // only, so no record of x may remain.
        QVERIFY(!record(QStringLiteral("x")).isValid());
        verifySettled();
    }

    void folderKeptAsConflictCopyLosesItsPlaceholders()
    {
        useVirtualFiles();
        f->writeRemote(QStringLiteral("x/a.txt"), "a");
        f->writeRemote(QStringLiteral("x/sub/b.txt"), "b");
        f->writeRemote(QStringLiteral("x/sub/c.txt"), "c");
        QVERIFY(f->sync());
        // The user adds a file and types into a placeholder; meanwhile the server's folder becomes a file.
        f->writeLocal(QStringLiteral("x/new.txt"), "mine");
        QVERIFY(writeFile(f->localFile(QStringLiteral("x/sub/c.txt") + typeChangeSuffix), "typed"));
        QVERIFY(f->remote().remove(QStringLiteral("x")));
        f->writeRemote(QStringLiteral("x"), "file");
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->completedItem(QStringLiteral("x"))->_status, SyncFileItem::Success);
        // The user's data is kept inside a folder that was moved aside, and such a folder is not
        // reported as a conflict file.
        QCOMPARE(f->conflictCopiesReported().size(), 0);

        // The copy keeps what the user has and wrote, under the plain names, and goes up with the
        // next run; the placeholders of the server's former files, which stand for nothing, are gone.
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        // Traced: x/new.txt moves along as it is; the typed c.txt loses its suffix and becomes a
        // normal file; the untouched placeholders of a.txt and b.txt vanish, as their server files
        // are gone.
        QStringList expected = {QStringLiteral("x (conflicted copy)/"), QStringLiteral("x (conflicted copy)/new.txt=mine"),
                                QStringLiteral("x (conflicted copy)/sub/"),
                                QStringLiteral("x (conflicted copy)/sub/c.txt=typed")};
        QStringList expectedRemote = expected;
        expectedRemote.append(QStringLiteral("x=file"));
        expectedRemote.sort();
        QCOMPARE(remoteState(), expectedRemote);
        // Here the server's file is expected with its content, x=file, and not as a placeholder,
        // so both sides end with the same list.
        expected.append(QStringLiteral("x=file"));
        expected.sort();
        QCOMPARE(localState(), expected);
        verifySettled();
    }

    void folderWithUndeletableFilesIsNotReplacedByLocalFile()
    {
        f->writeRemote(QStringLiteral("x/keep.txt"), "keep");
        f->writeRemote(QStringLiteral("x/sub/free.txt"), "free");
        // Set on x/keep.txt alone and before the first sync, so the restriction is known when the
        // folder is replaced. One such file must protect the whole folder, x/sub/free.txt
        // included.
        f->remote().setPermissions(QStringLiteral("x/keep.txt"), QStringLiteral("RGNVW"));
        QVERIFY(f->sync());

        typeChangeRemoveLocal(*f, QStringLiteral("x"));
        f->writeLocal(QStringLiteral("x"), "file");
        // Forgets the requests of the first sync, so the check for DELETE below speaks of the run
        // that meets the replacement.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        // A restored file counts as an error status, though here it is the wanted outcome, so it
        // is let through while any other error fails.
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(!item->hasErrorStatus() || item->_status == SyncFileItem::Restoration,
                     qPrintable(item->_file + QLatin1String(": ") + item->_errorString));
        QCOMPARE(f->completedItem(QStringLiteral("x"))->_status, SyncFileItem::Success);
        QCOMPARE(f->conflictCopiesReported().size(), 1);
        QCOMPARE(f->completedItem(QStringLiteral("x/keep.txt"))->_status, SyncFileItem::Restoration);
        // Not even x/sub/free.txt may be deleted on its own. Otherwise the folder would come back
        // with part of its content gone.
        QCOMPARE(f->requestCount("DELETE"), 0);

        // The server's folder is back whole; the local file goes up as a conflict copy.
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QStringList expected = {QStringLiteral("x/"), QStringLiteral("x/keep.txt=keep"), QStringLiteral("x/sub/"),
                                QStringLiteral("x/sub/free.txt=free"), QStringLiteral("x (conflicted copy)=file")};
        verifyBothSidesSettleAs(expected);
    }

    void undeletableFileIsNotReplacedByLocalFolder()
    {
        f->writeRemote(QStringLiteral("x"), "theirs");
        f->remote().setPermissions(QStringLiteral("x"), QStringLiteral("RGNVW"));
        QVERIFY(f->sync());

        typeChangeRemoveLocal(*f, QStringLiteral("x"));
        // The reverse of the test before: x is a single undeletable file, so the local folder
        // cannot take its name and is moved aside whole. That is why no conflict file is reported
        // below.
        f->writeLocal(QStringLiteral("x/a.txt"), "mine");
        f->server.clearRequests();
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(!item->hasErrorStatus(), qPrintable(item->_file + QLatin1String(": ") + item->_errorString));
        QCOMPARE(f->completedItem(QStringLiteral("x"))->_status, SyncFileItem::Success);
        QCOMPARE(f->conflictCopiesReported().size(), 0);
        QCOMPARE(f->requestCount("DELETE"), 0);

        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QStringList expected = {QStringLiteral("x=theirs"), QStringLiteral("x (conflicted copy)/"),
                                QStringLiteral("x (conflicted copy)/a.txt=mine")};
        verifyBothSidesSettleAs(expected);
    }

    void typeChangeInRenamedFolderSyncs_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < renamedFolderCases().size(); ++i)
            QTest::newRow(renamedFolderCases().at(i).name) << i;
    }
    void typeChangeInRenamedFolderSyncs()
    {
        QFETCH(int, index);
        const RenamedFolderCase &testCase = renamedFolderCases().at(index);
        // For a folder only A/x/a.txt is written; the folders above it come into being with it.
        f->writeRemote(testCase.startsAsFolder ? QStringLiteral("A/x/a.txt") : QStringLiteral("A/x"), "a");
        f->writeRemote(QStringLiteral("A/y"), "y");
        QVERIFY(f->sync());

        testCase.change(*f);
        if (QTest::currentTestFailed())
            return;
        // What changes on the other side of a rename may wait for the run after the move.
        for (int run = 0; run < 2; ++run) {
            QVERIFY(f->sync());
            QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
            for (const auto &item : std::as_const(f->completed)) {
                // A conflict is refused as well as an error. Only one side changed the type, so
                // the rename alone must not make it look as if both had.
                QVERIFY2(!item->hasErrorStatus() && item->_status != SyncFileItem::Conflict,
                         qPrintable(item->_file + QLatin1String(": ") + item->_errorString));
            }
        }
        QStringList expected = testCase.expected;
        // B/y shows that the rest of the folder moved along with the rename and was neither lost
        // nor left behind under A.
        expected.append(QStringLiteral("B/y=y"));
        verifyBothSidesSettleAs(expected);
    }

    void folderLeftOutOfTheSyncReplacedByFileOnTheServer()
    {
        f->writeRemote(QStringLiteral("keep.txt"), "k");
        f->writeRemote(QStringLiteral("sub/one.txt"), "one");
        QVERIFY(f->sync());
        // The entry ends in a slash and so names a folder. A file called sub is a different thing
        // and must not be left out on its account.
        QVERIFY(f->journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("sub/")}));
        QVERIFY(f->sync());
        QCOMPARE(localState(), QStringList({QStringLiteral("keep.txt=k")}));

        // The server's file of the left-out folder's name is no folder: it is synchronised, and stays.
        typeChangeReplaceRemote(*f, QStringLiteral("sub"));
        f->writeRemote(QStringLiteral("sub"), "file");
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        const QStringList expected = {QStringLiteral("keep.txt=k"), QStringLiteral("sub=file")};
        QCOMPARE(localState(), expected);
        verifySettled();
        // Looked at again after the extra run: the file must not be taken away later as if it were
        // the folder left out.
        QCOMPARE(localState(), expected);
    }

    void folderHoldingWhatIsNotSyncedIsKeptWhenTheServerMakesItAFile_data()
    {
        QTest::addColumn<bool>("virtualFiles");
        QTest::newRow("text typed into a placeholder") << true;
        QTest::newRow("an excluded file") << false;
    }
    void folderHoldingWhatIsNotSyncedIsKeptWhenTheServerMakesItAFile()
    {
        // Nothing the reconcile counts as a change is in the folder, yet it is not empty once
        // the synchronised entries are gone: it is the user's, and is kept beside the server's file.
        QFETCH(bool, virtualFiles);
        // Each row puts something into x that is not seen as a local change: text in a
        // placeholder, or a file that the pattern *.tmp excludes from the sync.
        if (virtualFiles)
            useVirtualFiles();
        else
            f->engine->excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        f->writeRemote(QStringLiteral("keep.txt"), "k");
        f->writeRemote(QStringLiteral("x/a.txt"), "a");
        f->writeRemote(QStringLiteral("x/b.txt"), "b");
        QVERIFY(f->sync());
        // The name expected inside the copy. The typed placeholder x/a.txt loses its suffix and
        // becomes a.txt; the excluded work.tmp keeps its name.
        const QString kept = virtualFiles ? QStringLiteral("a.txt") : QStringLiteral("work.tmp");
        if (virtualFiles)
            QVERIFY(writeFile(f->localFile(QStringLiteral("x/a.txt") + typeChangeSuffix), "typed"));
        else
            f->writeLocal(QStringLiteral("x/work.tmp"), "typed");
        typeChangeReplaceRemote(*f, QStringLiteral("x"));
        f->writeRemote(QStringLiteral("x"), "file");
        QVERIFY(f->sync());
        QVERIFY2(f->errors.isEmpty(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->completedItem(QStringLiteral("x"))->_status, SyncFileItem::Success);
        QCOMPARE(f->conflictCopiesReported().size(), 0);
        QVERIFY(f->sync());

        // With virtual files the server's new x and keep.txt are placeholders here, suffixed and
        // empty, while the server side holds their content. The two sides therefore need separate
        // lists.
        const QString server = virtualFiles ? QStringLiteral("x") + typeChangeSuffix + QLatin1Char('=') : QStringLiteral("x=file");
        const QString keep = virtualFiles ? QStringLiteral("keep.txt") + typeChangeSuffix + QLatin1Char('=') : QStringLiteral("keep.txt=k");
        // x/a.txt in the row with the excluded file, and x/b.txt in both, are not in the copy:
        // they were unchanged, synced entries of a folder the server no longer has.
        QStringList expected = {QStringLiteral("x (conflicted copy)/"), QStringLiteral("x (conflicted copy)/") + kept + QStringLiteral("=typed"),
                                server, keep};
        expected.sort();
        QCOMPARE(localState(), expected);
        // What the user typed goes up under the copy's name; an excluded file stays here only.
        expected = QStringList{QStringLiteral("x (conflicted copy)/"), QStringLiteral("x=file"), QStringLiteral("keep.txt=k")};
        if (virtualFiles)
            expected.append(QStringLiteral("x (conflicted copy)/a.txt=typed"));
        expected.sort();
        QCOMPARE(remoteState(), expected);
        verifySettled();
    }

    void replacementTheServerFolderDoesNotTakeTouchesNothing_data()
    {
        QTest::addColumn<bool>("startsAsFolder");
        QTest::newRow("folder replaced by a file") << true;
        QTest::newRow("file replaced by a folder") << false;
    }
    void replacementTheServerFolderDoesNotTakeTouchesNothing()
    {
        // The server lets the user remove entries in P but add none: the new entry cannot come,
        // so the old one, with what it holds, is not removed for it either.
        QFETCH(bool, startsAsFolder);
        f->writeRemote(startsAsFolder ? QStringLiteral("P/x/a.txt") : QStringLiteral("P/x"), "a");
        f->writeRemote(QStringLiteral("P/other.txt"), "o");
        // Set on the parent folder P, not on x, since adding an entry is a matter of the folder it
        // goes into.
        f->remote().setPermissions(QStringLiteral("P"), QStringLiteral("RGDNV"));
        QVERIFY(f->sync());
        // Taken after the first sync as the state the server must keep through both runs.
        const QStringList server = remoteState();

        typeChangeRemoveLocal(*f, QStringLiteral("P/x"));
        f->writeLocal(startsAsFolder ? QStringLiteral("P/x") : QStringLiteral("P/x/a.txt"), "mine");
        // Taken after the user's change: the local replacement must stay as the user left it,
        // neither undone nor moved aside.
        const QStringList local = localState();
        // The second run shows that the refusal is stable: the first must not leave anything in
        // the journal that makes the next one remove the old entry after all.
        for (int run = 0; run < 2; ++run) {
            f->server.clearRequests();
            f->sync();
            QCOMPARE(transferRequests(), 0);
            QCOMPARE(remoteState(), server);
            QCOMPARE(localState(), local);
            // The refusal is the only item, and says why.
            QCOMPARE(f->completed.size(), 1);
            // The refusal is reported for the replaced entry itself. When a folder was put there,
            // its content P/x/a.txt gets no item of its own.
            QCOMPARE(f->completed.first()->_file, QStringLiteral("P/x"));
            QCOMPARE(f->completed.first()->_status, SyncFileItem::NormalError);
            QVERIFY(!f->completed.first()->_errorString.isEmpty());
        }
    }
};

VYN_TEST_CLASS(TestTypeChange)
#include "testtypechange.moc"
