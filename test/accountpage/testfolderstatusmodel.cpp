/*
 * Runs the folder tree model against a test server and checks its rows, check states, selective
 * sync lists and status texts. A test first prepares server folders, faults or journal lists, then
 * builds the model, and waits for the asynchronous listing before it looks at child rows. User
 * actions are played through setData and the model's slots, and their outcome is read back from
 * the folder's sync journal. Progress and queue states are fed in by emitting the signals
 * directly, so no real sync has to run.
 */
#include "folderfixture.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "multistatus.h"
#include "serverfault.h"
#include "testregistry.h"

#include "davtree.h"
#include "folderstatusmodel.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "libsync/progressinfo.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {

using Model = FolderStatusModel;

/// A connected account with one sync folder on the test server, and the folder tree for it under
/// a shown widget (progress only counts while the page is visible).
struct TreeFixture
{
    // Connects the account but leaves the model out, so a test can still change the server, the
    // lists or the connection state before build().
    TreeFixture()
    {
        fx.state->setState(AccountState::Connected);
        page.resize(200, 200);
        page.show();
    }

    /// Builds the tree and waits for the first level of the folder.
    void build()
    {
        // The tester is attached before the account is set, so it also watches the model being
        // filled, and in this mode a broken model rule fails the running test. The page becomes
        // the owner of the model. As the tester is declared after the page, it is destroyed before
        // the model it observes.
        model = new Model;
        tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setAccountState(fx.state);
        model->setParent(&page);
    }

    // Waits for a listing but does not request one, so deeper levels need fetchMore() first. A
    // failed listing counts as finished too, which lets the error tests use the same wait. The
    // entry is looked up again on each poll, and a null one simply means not ready yet.
    [[nodiscard]] bool waitListed(const QModelIndex &idx) const
    {
        return QTest::qWaitFor([&] {
            const auto *info = model->infoForIndex(idx);
            return info && (info->_childrenFetched || info->_fetchFailed);
        });
    }

    [[nodiscard]] QModelIndex root() const { return model->index(0); }

    // Valid only while all rows below the parent are folders: label rows have no info object, and
    // the result is dereferenced unchecked.
    [[nodiscard]] QStringList names(const QModelIndex &parent) const
    {
        QStringList result;
        for (int i = 0; i < model->rowCount(parent); ++i)
            result << model->infoForIndex(model->index(i, 0, parent))->_displayName;
        return result;
    }

    [[nodiscard]] QStringList list(SyncJournalDb::SelectiveSyncListType type) const
    {
        bool ok = false;
        return fx.folder->journalDb().getSelectiveSyncList(type, &ok);
    }

    // The tests call this before build(), so that the first listing is already evaluated against
    // these entries.
    void setList(SyncJournalDb::SelectiveSyncListType type, const QStringList &entries) const
    {
        QVERIFY(fx.folder->journalDb().setSelectiveSyncList(type, entries));
    }

    DavTree *tree() const { return fx.server.davTree(); }

    FolderFixture fx;
    QWidget page;
    Model *model = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// An empty path gives the address of the synced folder itself, which is the one the first listing
// asks for. Faults and routes are bound to it.
QString folderHref(const TestServer &server, const QString &path)
{
    return server.davPrefix() + path;
}

} // namespace

// QtTest runs each private slot as a test of its own, and a slot ending in _data supplies the rows
// for the slot of the same name. Each test builds its own fixture, so no server content or list is
// carried over.
class TestFolderStatusModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsSubFoldersSortedAndFiltered()
    {
        TreeFixture t;
        t.tree()->addFolder(QStringLiteral("Cc"));
        t.tree()->addFolder(QStringLiteral("b"));
        t.tree()->addFolder(QStringLiteral("a"));
        t.tree()->addFolder(QStringLiteral("a/deep"));
        t.tree()->addFolder(QStringLiteral("build~"));  // excluded by the default rules
        t.tree()->addFile(QStringLiteral("file.txt"), "x");
        t.build();
        QVERIFY(t.waitListed(t.root()));

        // The order ignores case: comparing plain character codes would put "Cc" before "a". The
        // file and the excluded folder are absent.
        QCOMPARE(t.names(t.root()), (QStringList{"a", "b", "Cc"}));
        const QModelIndex a = t.model->index(0, 0, t.root());
        QCOMPARE(t.model->classify(a), Model::SubFolderItem);
        QCOMPARE(t.model->data(a, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // Local paths of sub-folders end with a slash.
        QCOMPARE(t.model->data(a, Model::LocalPathRole).toString(), t.fx.folder->path() + QStringLiteral("a/"));
        QCOMPARE(t.model->flags(a), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);

        // Deeper levels on demand; the path lookup follows display names.
        t.model->fetchMore(a); // the model tester may have started this listing already
        QVERIFY(t.waitListed(a));
        QCOMPARE(t.names(a), QStringList{"deep"});
        // A trailing slash makes no difference to the lookup, and an empty path means the folder's
        // root row. A path whose last part is unknown gives an invalid index and does not fall
        // back to its parent "b".
        QCOMPARE(t.model->indexForPath(t.fx.folder, QStringLiteral("a/deep")), t.model->index(0, 0, a));
        QCOMPARE(t.model->indexForPath(t.fx.folder, QStringLiteral("a/")), a);
        QCOMPARE(t.model->indexForPath(t.fx.folder, QString()), t.root());
        QVERIFY(!t.model->indexForPath(t.fx.folder, QStringLiteral("b/never")).isValid());

        // The add-folder row follows the folder rows.
        const QModelIndex add = t.model->index(1);
        QCOMPARE(t.model->classify(add), Model::AddFolderItem);
        QVERIFY(t.model->data(add, Model::AddFolderRowRole).toBool());
        // The row is enabled because the account is connected. It can never have children, so a
        // view offers no expander for it.
        QCOMPARE(t.model->flags(add), Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    }

    void listingFailures_data()
    {
        // The status is the reply to the first listing. Only 404 is taken as a folder without
        // content, while 500 and 403 have to be shown to the user.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("errorRow");
        QTest::newRow("not found: empty folder") << 404 << false;
        QTest::newRow("server error: error row") << 500 << true;
        QTest::newRow("forbidden: error row") << 403 << true;
    }

    void listingFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, errorRow);
        TreeFixture t;
        t.tree()->addFolder(QStringLiteral("a"));
        // The fault has no limit on its number of uses, so it keeps answering until it is cleared
        // further down.
        t.fx.server.addFault(ServerFault::status(status).on("PROPFIND", folderHref(t.fx.server, QString())));
        t.build();
        QVERIFY(t.waitListed(t.root()));

        if (!errorRow) {
            QCOMPARE(t.model->rowCount(t.root()), 0);
            // With no children reported, a view draws no expander for the empty folder.
            QVERIFY(!t.model->hasChildren(t.root()));
            return;
        }
        QCOMPARE(t.model->rowCount(t.root()), 1);
        const QModelIndex label = t.model->index(0, 0, t.root());
        QCOMPARE(t.model->classify(label), Model::LabelItem);
        QVERIFY(t.model->data(label, Qt::DisplayRole)
                    .toString()
                    .startsWith(QStringLiteral("Error while loading the list of folders from the server.\n")));
        // After a failure the model must not offer another fetch. A view fetches by itself
        // whenever this returns true, and would repeat the failing request over and over.
        QVERIFY(!t.model->canFetchMore(t.root()));
        // The error row is a mere label without a folder entry behind it, so callers have to
        // expect null here.
        QVERIFY(!t.model->infoForIndex(label));

        // A rebuild lists again.
        t.fx.server.clearFaults();
        // The reset invalidates the indexes taken above, which is why the root is asked for again
        // from here on.
        t.model->resetFolders();
        QVERIFY(t.waitListed(t.root()));
        QCOMPARE(t.names(t.root()), QStringList{"a"});
    }

    void slowListingShowsFetchingRow()
    {
        TreeFixture t;
        t.tree()->addFolder(QStringLiteral("a"));
        // The delay leaves time to see the interim row before the reply arrives, and it applies to
        // a single request only.
        t.fx.server.addFault(ServerFault::delayed(1500ms).on("PROPFIND", folderHref(t.fx.server, QString())).times(1));
        t.build();
        QTRY_COMPARE_WITH_TIMEOUT(t.model->rowCount(t.root()), 1, 5000);
        const QModelIndex label = t.model->index(0, 0, t.root());
        // The row count alone proves nothing, since the finished listing has one row as well. The
        // kind of row tells the two apart.
        QCOMPARE(t.model->classify(label), Model::LabelItem);
        QCOMPARE(t.model->data(label, Qt::DisplayRole).toString(), QStringLiteral("Fetching folder list from server …"));
        QVERIFY(t.waitListed(t.root()));
        QCOMPARE(t.names(t.root()), QStringList{"a"});
    }

    void foreignHrefsAreSkipped()
    {
        // A reply naming an entry outside the listed folder must not become a sub-folder.
        TreeFixture t;
        const QString base = folderHref(t.fx.server, QString());
        // The handler keeps its own copy of the address: the local string is declared after the
        // fixture and so is destroyed before the server that holds the handler.
        t.fx.server.setRoute("PROPFIND", base, [base](const HttpRequest &) {
            MultiStatus ms;
            // The reply to a listing also names the listed folder itself. That entry must not show
            // up as its own child.
            ms.addResponse(base, {MultiStatus::Property::collection()});
            ms.addResponse(base + QStringLiteral("inside/"), {MultiStatus::Property::collection()});
            ms.addResponse(QStringLiteral("/somewhere/else/entirely/outside/the/account/folder/"), {MultiStatus::Property::collection()});
            return HttpResponse::multiStatus(ms.toXml());
        });
        t.build();
        QVERIFY(t.waitListed(t.root()));
        // Neither the listed folder nor the foreign entry has become a row.
        QCOMPARE(t.names(t.root()), QStringList{"inside"});
    }

    void hrefsClimbingOutHaveNoLocalPath()
    {
        // The local path of an entry opens it and takes its ignore list: never outside the folder.
        TreeFixture t;
        const QString base = folderHref(t.fx.server, QString());
        t.fx.server.setRoute("PROPFIND", base, [base](const HttpRequest &) {
            MultiStatus ms;
            ms.addResponse(base, {MultiStatus::Property::collection()});
            ms.addResponse(base + QStringLiteral("inside/"), {MultiStatus::Property::collection()});
            // This address does start with that of the listed folder, so comparing prefixes lets
            // it through. Once resolved, "inside/.." is back at the base and the second ".."
            // leaves it.
            ms.addResponse(base + QStringLiteral("inside/../../outside/"), {MultiStatus::Property::collection()});
            return HttpResponse::multiStatus(ms.toXml());
        });
        t.build();
        QVERIFY(t.waitListed(t.root()));
        QStringList paths;
        for (int row = 0; row < t.model->rowCount(t.root()); ++row)
            paths << t.model->data(t.model->index(row, 0, t.root()), Model::LocalPathRole).toString();
        // The climbing entry keeps its row but has an empty local path. The paths are searched and
        // not compared by position, so the order of the two rows does not matter.
        QCOMPARE(paths.size(), 2);
        QVERIFY(paths.contains(t.fx.folder->path() + QStringLiteral("inside/")));
        QVERIFY2(paths.contains(QString()), qPrintable(paths.join(QLatin1Char(' '))));
    }

    void encryptedAndMountedEntries()
    {
        TreeFixture t;
        t.tree()->addFolder(QStringLiteral("secret"));
        t.tree()->setProperty(QStringLiteral("secret"), QString::fromLatin1(MultiStatus::ncNs), QStringLiteral("is-encrypted"),
                              QStringLiteral("1"));
        t.tree()->addFolder(QStringLiteral("mount"));
        t.tree()->setPermissions(QStringLiteral("mount"), QStringLiteral("RGDNVCKM"));
        t.build();
        QVERIFY(t.waitListed(t.root()));
        // The sorted order puts "mount" in row 0 and "secret" in row 1, which the lookups below
        // rely on.
        QCOMPARE(t.names(t.root()), (QStringList{"mount", "secret"}));
        const auto *mount = t.model->infoForIndex(t.model->index(0, 0, t.root()));
        QVERIFY(!mount->_serverFileId.isEmpty()); // size and file id of the listing reach the entry
        // Zero is a valid size for an empty folder, so only negative values are ruled out.
        QVERIFY(mount->_byteSize >= 0);
        const QModelIndex secretIndex = t.model->index(1, 0, t.root());
        const auto *secret = t.model->infoForIndex(secretIndex);
        QVERIFY(mount->_isMounted);
        QVERIFY(!mount->_encrypted);
        QVERIFY(secret->_encrypted);
        // The server here offers no end-to-end encryption: the entry shows, disabled.
        QCOMPARE(t.model->flags(secretIndex), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    }

    void checkStatesFromBlockList_data()
    {
        QTest::addColumn<QStringList>("blockList");
        // The numbers are the values of Qt::CheckState: 0 unchecked, 1 partially checked, 2
        // checked.
        QTest::addColumn<QList<int>>("states"); // of a, a/x, b
        QTest::newRow("none") << QStringList() << QList<int>{2, 2, 2};
        // Blocking "a/x/" leaves its parent "a" only partially checked and does not touch the
        // sibling "b".
        QTest::newRow("deep entry") << QStringList{"a/x/"} << QList<int>{1, 0, 2};
        // A single slash stands for the whole sync folder, so everything below it is unchecked.
        QTest::newRow("whole folder") << QStringList{"/"} << QList<int>{0, 0, 0};
        // "ab/" begins with the letter "a" but is not inside "a/". Comparing without the slash
        // would wrongly make "a" partial.
        QTest::newRow("prefix is not a parent") << QStringList{"ab/"} << QList<int>{2, 2, 2};
    }

    void checkStatesFromBlockList()
    {
        QFETCH(QStringList, blockList);
        QFETCH(QList<int>, states);
        TreeFixture t;
        t.tree()->addFolder(QStringLiteral("a"));
        t.tree()->addFolder(QStringLiteral("a/x"));
        t.tree()->addFolder(QStringLiteral("b"));
        // The list must be stored before the model is built, as the entries take their check state
        // from it while they are listed.
        t.setList(SyncJournalDb::SelectiveSyncBlackList, blockList);
        t.build();
        QVERIFY(t.waitListed(t.root()));
        const QModelIndex a = t.model->index(0, 0, t.root());
        // The second level is needed for the state of "a/x", which has no row until "a" is listed.
        t.model->fetchMore(a);
        QVERIFY(t.waitListed(a));
        QCOMPARE((QList<int>{t.model->data(a, Qt::CheckStateRole).toInt(),
                             t.model->data(t.model->index(0, 0, a), Qt::CheckStateRole).toInt(),
                             t.model->data(t.model->index(1, 0, t.root()), Qt::CheckStateRole).toInt()}),
                 states);
    }

    void checkStatePropagation()
    {
        TreeFixture t;
        t.tree()->addFolder(QStringLiteral("a"));
        t.tree()->addFolder(QStringLiteral("a/x"));
        t.tree()->addFolder(QStringLiteral("a/y"));
        t.tree()->addFolder(QStringLiteral("b"));
        t.build();
        QVERIFY(t.waitListed(t.root()));
        const QModelIndex a = t.model->index(0, 0, t.root());
        t.model->fetchMore(a);
        QVERIFY(t.waitListed(a));
        const QModelIndex x = t.model->index(0, 0, a);
        const QModelIndex b = t.model->index(1, 0, t.root());
        // Reads the state stored in the entry, which also works for the root row.
        const auto state = [&t](const QModelIndex &i) { return t.model->infoForIndex(i)->_checkState; };
        // Has to be created after build(), since the model does not exist before.
        QSignalSpy dirty(t.model, &Model::dirtyChanged);

        QVERIFY(t.model->setData(x, Qt::Unchecked, Qt::CheckStateRole));
        // With "x" unchecked and "y" still checked, "a" is partial, and this carries on up to the
        // root.
        QCOMPARE(state(a), int(Qt::PartiallyChecked));
        QCOMPARE(state(t.root()), int(Qt::PartiallyChecked));
        QVERIFY(t.model->pendingChanges());

        QVERIFY(t.model->setData(x, Qt::Checked, Qt::CheckStateRole));
        // "x" and "y" now agree, so the partial state of "a" resolves to checked without having
        // been set itself.
        QCOMPARE(state(a), int(Qt::Checked));
        QCOMPARE(state(t.root()), int(Qt::Checked)); // every child of the root is checked again

        // Unchecking a parent unchecks its loaded children; checking one child of it makes it partial
        // and checks the child's own children.
        QVERIFY(t.model->setData(a, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(state(x), int(Qt::Unchecked));
        QCOMPARE(state(t.model->index(1, 0, a)), int(Qt::Unchecked));
        // "b" is still checked, so the root is partial and not unchecked.
        QCOMPARE(state(t.root()), int(Qt::PartiallyChecked));
        QVERIFY(t.model->setData(x, Qt::Checked, Qt::CheckStateRole));
        // "y" stays unchecked after its sibling is switched on, so "a" can only become partial.
        QCOMPARE(state(a), int(Qt::PartiallyChecked));
        QCOMPARE(state(b), int(Qt::Checked));

        // The same state again still marks the tree dirty.
        dirty.clear();
        // Clearing the spy first leaves exactly the one signal caused by this call.
        QVERIFY(t.model->setData(b, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(dirty.count(), 1);
        QVERIFY(!t.model->setData(t.model->index(1), Qt::Checked, Qt::CheckStateRole)); // add-folder row
    }

    void applySelectiveSync()
    {
        TreeFixture t;
        t.tree()->addFolder(QStringLiteral("a"));
        t.tree()->addFolder(QStringLiteral("b"));
        t.tree()->addFolder(QStringLiteral("c"));
        // The second entry has no folder on the server, so it never gets a row with a check box.
        // It shows how entries unknown to the tree are treated on applying.
        t.setList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("b/"), QStringLiteral("never/opened/")});
        t.setList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("c/")});
        t.build();
        QVERIFY(t.waitListed(t.root()));
        // Rows are sorted, so row 2 is "c". It is only undecided and not blocked, hence checked,
        // and red draws attention to it.
        QCOMPARE(t.model->infoForIndex(t.model->index(2, 0, t.root()))->_undecided, true);
        QCOMPARE(t.model->data(t.model->index(2, 0, t.root()), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));

        // Both changes live in the model only and reach the journal when they are applied.
        QVERIFY(t.model->setData(t.model->index(0, 0, t.root()), Qt::Unchecked, Qt::CheckStateRole)); // a
        QVERIFY(t.model->setData(t.model->index(1, 0, t.root()), Qt::Checked, Qt::CheckStateRole));   // b
        QSignalSpy reset(t.model, &QAbstractItemModel::modelReset);
        t.model->slotApplySelectiveSync();
        // Applying rebuilds the tree once, so indexes from before this call are no longer valid.
        QCOMPARE(reset.count(), 1);
        QVERIFY(!t.model->pendingChanges());

        // Only "a/" is unchecked at this point. "b/" was checked again, and the entry without a
        // row is not carried over.
        QCOMPARE(t.list(SyncJournalDb::SelectiveSyncBlackList), QStringList{"a/"});
        // The allowed list gathers what left the block list, "b/" and "never/opened/", and the
        // undecided "c/", which was left checked. It is sorted because the order of the entries is
        // not part of the check.
        QStringList allowed = t.list(SyncJournalDb::SelectiveSyncWhiteList);
        allowed.sort();
        QCOMPARE(allowed, (QStringList{"b/", "c/", "never/opened/"}));
        QVERIFY(t.list(SyncJournalDb::SelectiveSyncUndecidedList).isEmpty());
        // New lists take effect with the next sync, so applying has to put the folder in the
        // queue.
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(t.fx.folder));
    }

    void bigFolderDecisions()
    {
        TreeFixture t;
        t.tree()->addFolder(QStringLiteral("big"));
        t.tree()->addFolder(QStringLiteral("deep"));
        t.tree()->addFolder(QStringLiteral("deep/big2"));
        // Folders awaiting a decision are on both lists: blocked for now, and marked as undecided.
        // "gone/" is merely undecided and does not exist on the server.
        t.setList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("big/"), QStringLiteral("deep/big2/")});
        t.setList(SyncJournalDb::SelectiveSyncUndecidedList,
                  {QStringLiteral("big/"), QStringLiteral("deep/big2/"), QStringLiteral("gone/")});
        t.build();
        // Attaching the spy after build() misses nothing, because the reply to the listing is only
        // handled once the wait below runs the event loop.
        QSignalSpy expand(t.model, &Model::suggestExpand);
        QVERIFY(t.waitListed(t.root()));
        // The way to the deeper big folder is offered for expansion; the vanished one is pruned.
        QCOMPARE(expand.count(), 1);
        // Row 1 is "deep", the parent that must be opened to reveal "deep/big2". "big" is visible
        // at the first level already, so nothing is suggested for it.
        QCOMPARE(expand.at(0).at(0).value<QModelIndex>(), t.model->index(1, 0, t.root()));
        // The pruned list is written back to the journal as part of the listing, before any
        // decision is made.
        QCOMPARE(t.list(SyncJournalDb::SelectiveSyncUndecidedList), (QStringList{"big/", "deep/big2/"}));

        // Accepting moves each undecided folder from the block list to the allowed list. The row
        // of "deep/big2" need not be loaded for that.
        t.model->slotSyncAllPendingBigFolders();
        QVERIFY(t.list(SyncJournalDb::SelectiveSyncBlackList).isEmpty());
        QCOMPARE(t.list(SyncJournalDb::SelectiveSyncWhiteList), (QStringList{"big/", "deep/big2/"}));
        QVERIFY(t.list(SyncJournalDb::SelectiveSyncUndecidedList).isEmpty());
    }

    void refusingBigFoldersKeepsLists()
    {
        TreeFixture t;
        t.setList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("big/")});
        t.setList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("big/")});
        t.build();
        // The decision works on the stored lists alone: there is no such folder on the server and
        // the test does not wait for a listing. Refusing clears the question and leaves the folder
        // blocked.
        t.model->slotSyncNoPendingBigFolders();
        QCOMPARE(t.list(SyncJournalDb::SelectiveSyncBlackList), QStringList{"big/"});
        QVERIFY(t.list(SyncJournalDb::SelectiveSyncUndecidedList).isEmpty());
    }

    void rootTooltipAndAddRowFollowConnection()
    {
        TreeFixture t;
        // Signing out has to come before build(), otherwise the listing would be started while
        // still connected.
        t.fx.state->setState(AccountState::SignedOut);
        t.build();
        const QModelIndex root = t.root();
        // While no sync is under way, the tooltip gives the account's state followed by the local
        // path.
        QCOMPARE(t.model->data(root, Qt::ToolTipRole).toString(), QStringLiteral("Signed out\n") + t.fx.folder->path());
        QCOMPARE(t.model->data(t.model->index(1), Qt::ToolTipRole).toString(),
                 QStringLiteral("You need to be connected to add a folder"));
        // Without a connection the row loses its enabled flag and keeps only the one that rules
        // out children.
        QCOMPARE(t.model->flags(t.model->index(1)), Qt::ItemNeverHasChildren);
        // Offering a fetch while signed out would make the view send a request that cannot
        // succeed.
        QVERIFY(!t.model->canFetchMore(root));
        QCOMPARE(t.model->data(root, Model::SyncModeTextRole).toString(),
                 QStringLiteral("Synchronizing files in local folder"));
    }

    void progressTexts()
    {
        TreeFixture t;
        t.build();
        const QModelIndex root = t.root();
        // No events are processed between here and the first count, so a listing reply cannot add
        // changes of its own.
        QSignalSpy changed(t.model, &QAbstractItemModel::dataChanged);

        ProgressInfo discovery;
        discovery.setStatus(ProgressInfo::Discovery);
        discovery._currentDiscoveredRemoteFolder = QStringLiteral("Photos");
        // The slots run within the emit, so the new text can be read on the next line without
        // waiting.
        Q_EMIT t.fx.folder->progressInfo(discovery);
        QCOMPARE(t.model->data(root, Model::OverallTextRole).toString(),
                 QStringLiteral("Checking for changes in remote \"Photos\""));
        QCOMPARE(changed.count(), 1);
        // The third argument of dataChanged holds the changed roles. Naming them spares the view
        // from refreshing everything about the row at each step of progress.
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), (QList<int>{Model::ItemTextRole, Qt::ToolTipRole}));
        // During a sync the tooltip repeats the overall text in place of the state and path.
        QCOMPARE(t.model->data(root, Qt::ToolTipRole).toString(), t.model->data(root, Model::OverallTextRole).toString());

        ProgressInfo reconcile;
        reconcile.setStatus(ProgressInfo::Reconcile);
        Q_EMIT t.fx.folder->progressInfo(reconcile);
        QCOMPARE(t.model->data(root, Model::OverallTextRole).toString(), QStringLiteral("Syncing local and remote changes"));

        // A run that only deletes: nothing to transfer, the file count and percentage still move.
        ProgressInfo deletes;
        deletes.setStatus(ProgressInfo::Propagation);
        SyncFileItem del;
        del._instruction = InstructionRemove;
        del._type = ItemTypeFile;
        del._direction = SyncFileItem::Down;
        // Every file must be added to the totals before progress is reported, as the share is
        // measured against them.
        for (int i = 0; i < 4; ++i) {
            del._file = QStringLiteral("gone%1").arg(i);
            deletes.adjustTotalsForFile(del);
        }
        del._file = QStringLiteral("gone0");
        // The item is reported as started and then as complete, the order in which a real run
        // goes. One of four files done gives 1 * 100 / 4 = 25 percent, although no bytes are
        // moved.
        deletes.setProgressItem(del, 0);
        deletes.setProgressComplete(del);
        Q_EMIT t.fx.folder->progressInfo(deletes);
        QCOMPARE(t.model->data(root, Model::OverallTextRole).toString(), QStringLiteral("File 1 of 4"));
        QCOMPARE(t.model->data(root, Model::OverallPercentRole).toInt(), 25);

        // One download in progress, no rate yet: "<action> <file> (<done> of <size>)".
        ProgressInfo download;
        download.setStatus(ProgressInfo::Propagation);
        SyncFileItem file;
        file._file = QStringLiteral("dir/movie.mp4");
        file._instruction = InstructionNew;
        file._type = ItemTypeFile;
        file._direction = SyncFileItem::Down;
        file._size = 2048;
        // The total becomes one file of 2048 bytes, of which the next call reports 1024 as done.
        download.adjustTotalsForFile(file);
        download.setProgressItem(file, 1024);
        Q_EMIT t.fx.folder->progressInfo(download);
        const QString itemText = t.model->data(root, Model::ItemTextRole).toString();
        // The expected sizes are formatted by the same helper as the model's, so the comparison
        // does not depend on units or locale.
        const QString kb1 = Utility::octetsToString(1024);
        const QString kb2 = Utility::octetsToString(2048);
        // The rate is estimated from the time between the two progress calls: on a slow machine
        // there may be one already, and the text then shows it instead of the sizes.
        if (download.fileProgress(file).estimates().estimatedBandwidth == 0)
            QCOMPARE(itemText, Progress::asActionString(file) + QStringLiteral(" dir/movie.mp4 (%1 of %2)").arg(kb1, kb2));
        else
            QVERIFY2(itemText.startsWith(Progress::asActionString(file)) && itemText.contains(QStringLiteral("/s")), qPrintable(itemText));
        // The file under way is counted as number 1 although it is not complete yet. As there are
        // bytes to transfer, the sizes come first and the file count follows.
        QCOMPARE(t.model->data(root, Model::OverallTextRole).toString(), QStringLiteral("%1 of %2, file 1 of 1").arg(kb1, kb2));

        // Hidden page: progress is dropped.
        t.page.hide();
        // The emits above have filled the spy, so it is emptied to count only what happens while
        // the page is hidden.
        changed.clear();
        Q_EMIT t.fx.folder->progressInfo(reconcile);
        QCOMPARE(changed.count(), 0);
    }

    void queueTexts()
    {
        TreeFixture t;
        t.build();
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false); // keep the folder queued
        // The model builds its text from the folder's state together with its place in the queue,
        // so both are set before the signal is emitted.
        t.fx.folder->setSyncState(SyncResult::NotYetStarted);
        folderMan->scheduleFolder(t.fx.folder);
        Q_EMIT folderMan->folderSyncStateChange(t.fx.folder);
        QCOMPARE(t.model->data(t.root(), Qt::ToolTipRole).toString(), QStringLiteral("About to start syncing"));

        t.fx.folder->setSyncState(SyncResult::SyncPrepare);
        // Emitting by hand makes the model read the state at once, whether or not the setter
        // announces the change.
        Q_EMIT folderMan->folderSyncStateChange(t.fx.folder);
        QCOMPARE(t.model->data(t.root(), Qt::ToolTipRole).toString(), QStringLiteral("Preparing to sync …"));

        t.fx.folder->setSyncState(SyncResult::Success);
        Q_EMIT folderMan->folderSyncStateChange(t.fx.folder);
        // A finished sync must take the progress text away, or the row would go on showing the
        // last step.
        QVERIFY(t.model->data(t.root(), Model::OverallTextRole).toString().isEmpty());
    }
};

VYN_TEST_CLASS(TestFolderStatusModel)
#include "testfolderstatusmodel.moc"
