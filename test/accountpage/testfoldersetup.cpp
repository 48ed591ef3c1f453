/*
 * Tests what a user goes through to set up a folder or the connection of its account: the tree for
 * choosing server folders, the dialog and wizard around it, and the proxy and bandwidth settings.
 * Server content comes from a fake DAV tree, an injected fault or a fixed PROPFIND reply, and the
 * trees fill asynchronously, so tests wait for a named child before touching items. Results are
 * read back from the folder's journal, the account or the configuration rather than from the
 * widgets alone. The end-to-end test joins the parts, from the button slot on the account page to
 * the registered folder.
 */
#include "dialogdriver.h"
#include "folderfixture.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "multistatus.h"
#include "serverfault.h"
#include "testregistry.h"

#include "accountsettings.h"
#include "davtree.h"
#include "folderwizard.h"
#include "folderwizardlocalpath.h"
#include "folderwizardremotepath.h"
#include "folderwizardselectivesync.h"
#include "networksettings.h"
#include "selectivesyncdialog.h"
#include "selectivesyncwidget.h"
#include "csync/syncjournaldb.h"
#include "csync/vfs.h"
#include "libsync/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {

// Looks at direct children only. A null parent gives nullptr, so calls can be nested, and the
// function can be used before the tree has a root item.
QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    }
    return nullptr;
}

// The root item is fetched again at every poll, because it may not exist yet when the wait begins.
bool waitForChild(QTreeWidget *tree, const QString &name)
{
    return QTest::qWaitFor([&] { return childNamed(tree->topLevelItem(0), name) != nullptr; });
}

} // namespace

class TestFolderSetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selectiveSyncTree()
    {
        FolderFixture fx;
        for (const char *folder : {"Docs", "Docs/Old", "Music", "build~"})
            fx.server.davTree()->addFolder(QString::fromLatin1(folder));
        fx.server.davTree()->addFile(QStringLiteral("Music/song.mp3"), QByteArray(3000, 's'));
        fx.server.davTree()->addFile(QStringLiteral("top.txt"), QByteArray(100, 't'));

        SelectiveSyncWidget widget(fx.account());
        // The last argument is the current block list. Blocking "Docs/Old/" leaves Docs partly
        // checked, and that passes up to the root.
        widget.setFolderInfo(QStringLiteral("/"), QStringLiteral("root"), {QStringLiteral("Docs/Old/")});
        QTreeWidget *tree = widget.tree();
        QVERIFY(waitForChild(tree, QStringLiteral("Music")));
        QTreeWidgetItem *root = tree->topLevelItem(0);
        // Two of the five entries at the top and below remain as children of the root: Docs and
        // Music. "build~" is excluded, top.txt is a file, and Docs/Old belongs one level down.
        QCOMPARE(root->childCount(), 2); // excluded names never show
        QTreeWidgetItem *docs = childNamed(root, QStringLiteral("Docs"));
        QTreeWidgetItem *music = childNamed(root, QStringLiteral("Music"));
        QCOMPARE(docs->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        // Docs was never listed: its entry below survives, and its size cannot be known.
        QCOMPARE(widget.createBlackList(), QStringList{"Docs/Old/"});
        QCOMPARE(widget.estimatedSize(), qint64(-1));

        docs->setCheckState(0, Qt::Unchecked);
        // Unchecking the parent replaces the entry for its subfolder: "Docs/" covers "Docs/Old/",
        // so the longer path must not be listed too.
        QCOMPARE(widget.createBlackList(), QStringList{"Docs/"});
        // Docs no longer counts, so its unknown size does not matter any more. What is left is the
        // size stored on the Music item plus the 100 bytes of top.txt, which lies directly in the
        // root.
        QCOMPARE(widget.estimatedSize(), music->data(1, Qt::UserRole).toLongLong() + 100);

        // The root cannot be unchecked: every folder is then blocked.
        root->setCheckState(0, Qt::Unchecked);
        // The uncheck reaches the two children but the root itself returns to partly checked. The
        // block list therefore names each folder and has no entry for the root.
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(widget.createBlackList(), (QStringList{"Docs/", "Music/"}));
    }

    void selectiveSyncTreeErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("not found") << 404 << "No subfolders currently on the server.";
        QTest::newRow("server error") << 500 << "An error occurred while loading the list of sub folders.";
    }

    void selectiveSyncTreeErrors()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        FolderFixture fx;
        // Makes each PROPFIND below the DAV prefix fail with the row's status, so the widget never
        // gets a listing.
        fx.server.addFault(ServerFault::status(status).onPrefix("PROPFIND", fx.server.davPrefix()));
        SelectiveSyncWidget widget(fx.account());
        widget.setFolderInfo(QStringLiteral("Gone"), QStringLiteral("Gone"));
        // A missing folder is reported as having no subfolders, while a server error is reported
        // as an error. In both cases nothing is blocked and the size stays unknown, given as -1.
        QTRY_COMPARE(widget.statusLabel()->text(), text);
        QVERIFY(widget.createBlackList().isEmpty());
        QCOMPARE(widget.estimatedSize(), qint64(-1));
    }

    // A listing that names an end-to-end encrypted folder: the folder shows, what is inside it
    // does not (its names are not readable); a folder whose name merely begins with the encrypted
    // one's shows with what is inside it. Both trees of server folders fill alike.
    void encryptedFoldersHideWhatIsInside_data()
    {
        QTest::addColumn<QString>("listedFolder");
        QTest::newRow("folder wizard, account root") << QString();
        QTest::newRow("selective sync, account root") << QStringLiteral("/");
        QTest::newRow("selective sync, sub-folder") << QStringLiteral("Docs");
    }

    void encryptedFoldersHideWhatIsInside()
    {
        QFETCH(QString, listedFolder);
        FolderFixture fx;
        // The null string selects the wizard's tree. It must be told apart from "/", which is the
        // account root in the selective sync widget, so the test asks for isNull() and not for a
        // length.
        const bool inWizard = listedFolder.isNull();
        // The root forms, a null string and "/", add nothing to the prefix. "Docs" has more than
        // one character and gives the prefix followed by "Docs/".
        const QString base = fx.server.davPrefix() + (listedFolder.size() > 1 ? listedFolder + QLatin1Char('/') : QString());
        const auto folder = MultiStatus::Property::collection();
        const MultiStatus::Property encrypted{QString::fromLatin1(MultiStatus::ncNs), QStringLiteral("is-encrypted"), QStringLiteral("1"), {}};
        MultiStatus listing;
        // The reply goes deeper than one level on purpose: it names Secret/Inner and
        // Secretary/Plans next to their parents, so the tree code itself has to decide which of
        // them to show.
        listing.addResponse(base, {folder});
        listing.addResponse(base + QStringLiteral("Secret/"), {folder, encrypted});
        listing.addResponse(base + QStringLiteral("Secret/Inner/"), {folder});
        listing.addResponse(base + QStringLiteral("Secretary/"), {folder});
        listing.addResponse(base + QStringLiteral("Secretary/Plans/"), {folder});
        // The reply is registered for the path with and without its closing slash, so the test
        // does not depend on which form a widget requests.
        for (const QString &path : {base, base.chopped(1)})
            fx.server.setRoute("PROPFIND", path, HttpResponse::multiStatus(listing.toXml()));

        std::unique_ptr<FolderWizard> wizard;
        std::unique_ptr<SelectiveSyncWidget> selective;
        QTreeWidget *tree = nullptr;
        if (inWizard) {
            wizard = std::make_unique<FolderWizard>(fx.account());
            wizard->remotePathPage()->slotRefreshFolders();
            tree = wizard->remotePathPage()->folderTreeWidget();
        } else {
            selective = std::make_unique<SelectiveSyncWidget>(fx.account());
            selective->setFolderInfo(listedFolder, QStringLiteral("root"));
            tree = selective->tree();
        }
        // Secretary comes after Secret in the reply, so waiting for it means the encrypted folder
        // has had its turn as well.
        QVERIFY(waitForChild(tree, QStringLiteral("Secretary")));
        QTreeWidgetItem *root = tree->topLevelItem(0);
        // Comparing paths without a slash would take "Secretary" for something inside "Secret" and
        // lose this branch.
        QVERIFY(childNamed(childNamed(root, QStringLiteral("Secretary")), QStringLiteral("Plans")));
        QTreeWidgetItem *secret = childNamed(root, QStringLiteral("Secret"));
        QVERIFY(secret);
        QCOMPARE(secret->childCount(), 0);
        if (inWizard) {
            // No folder is made inside the encrypted one.
            tree->setCurrentItem(secret);
            QVERIFY(!wizard->remotePathPage()->addFolderButton()->isEnabled());
            tree->setCurrentItem(childNamed(root, QStringLiteral("Secretary")));
            QVERIFY(wizard->remotePathPage()->addFolderButton()->isEnabled());
        }
    }

    void selectiveSyncDialogWritesFolderList()
    {
        FolderFixture fx;
        fx.state->setState(AccountState::Connected);
        fx.server.davTree()->addFolder(QStringLiteral("A"));
        fx.server.davTree()->addFolder(QStringLiteral("B"));
        SelectiveSyncDialog dialog(fx.account(), fx.folder);
        QVERIFY(waitForChild(dialog.widget()->tree(), QStringLiteral("B")));
        // A stays checked, so the list that gets stored must hold B alone.
        childNamed(dialog.widget()->tree()->topLevelItem(0), QStringLiteral("B"))->setCheckState(0, Qt::Unchecked);
        dialog.accept();
        bool ok = false;
        QCOMPARE(fx.folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList{"B/"});
        // Storing the new choice is not enough, since the files on disk change only with a sync.
        // Accepting must therefore queue the folder too.
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(fx.folder));
    }

    // No warning gives an empty string, a single one is returned as escaped text without list
    // markup, and two or more become an HTML list in the given order.
    void formatWarnings()
    {
        FormatWarningsWizardPage page;
        QCOMPARE(page.formatWarnings({}), QString());
        QCOMPARE(page.formatWarnings({QStringLiteral("a<b")}), QStringLiteral("a&lt;b"));
        QCOMPARE(page.formatWarnings({QStringLiteral("x"), QStringLiteral("y")}),
                 QStringLiteral("<ul><li>x</li><li>y</li></ul>"));
    }

    void remotePageRefusesPathNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("created");
        QTest::newRow("plain") << "New" << true;
        QTest::newRow("nested") << "a/b" << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("self") << "." << false;
        QTest::newRow("backslash") << "a\\b" << false;
    }

    void remotePageRefusesPathNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, created);
        FolderFixture fx;
        fx.server.davTree()->addFolder(QStringLiteral("Docs"));
        FolderWizard wizard(fx.account());
        FolderWizardRemotePath *page = wizard.remotePathPage();
        page->slotRefreshFolders();
        QVERIFY(waitForChild(page->folderTreeWidget(), QStringLiteral("Docs")));
        // A new folder is created below the selected one, so "New" is expected on the server as
        // "Docs/New".
        QVERIFY(page->selectByPath(QStringLiteral("/Docs")));
        // Drops the requests made while the tree was loading, so that the loop further down judges
        // just those sent after the attempt.
        fx.server.clearRequests();
        page->slotCreateRemoteFolder(name);
        if (created) {
            QTRY_VERIFY(fx.server.davTree()->contains(QStringLiteral("Docs/") + name));
            return;
        }
        // The wizard is never shown in this test, so isVisible() would be false either way.
        // isVisibleTo() tells whether the frame would show together with its page.
        QVERIFY(page->warnFrame()->isVisibleTo(page));
        // There is no event to wait for when nothing should happen. The pause gives a wrongly sent
        // MKCOL time to reach the server and be recorded.
        QTest::qWait(100);
        for (const HttpRequest &request : fx.server.requests())
            QVERIFY(request.method != "MKCOL");
        QVERIFY(!fx.server.davTree()->contains(QStringLiteral("a")));
    }

    void remotePageWarnsAboutSyncedFolders()
    {
        // The fixture's folder already syncs /Docs. The test then picks that same folder, the root
        // that contains it, and Other, which has nothing to do with it.
        FolderFixture fx(QStringLiteral("f"), QStringLiteral("/Docs"));
        for (const char *folder : {"Docs", "Docs/Sub", "Other"})
            fx.server.davTree()->addFolder(QString::fromLatin1(folder));
        FolderWizard wizard(fx.account());
        FolderWizardRemotePath *page = wizard.remotePathPage();
        page->slotRefreshFolders();
        QVERIFY(waitForChild(page->folderTreeWidget(), QStringLiteral("Other")));

        QVERIFY(page->selectByPath(QStringLiteral("Docs")));
        // The warning does not block the page: the user may go on with an overlapping choice.
        QVERIFY(page->isComplete());
        // The target path always gets its leading slash here, although the folder was selected as
        // "Docs".
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/Docs"));
        QVERIFY(page->warnLabel()->text().startsWith(QStringLiteral("Please choose a different location.")));

        QVERIFY(page->selectByPath(QStringLiteral("/")));
        QVERIFY(page->isComplete());
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/"));
        QVERIFY(page->warnLabel()->text().startsWith(QStringLiteral("Please choose a different location.")));

        QVERIFY(page->selectByPath(QStringLiteral("Other")));
        QVERIFY(page->isComplete());
        QVERIFY(page->warnFrame()->isHidden());
    }

    void firstChooserCancelledRejects()
    {
        FolderFixture fx;
        FolderWizard wizard(fx.account());
        // An empty answer stands for a cancelled directory chooser. It is set before the wizard
        // opens, since the chooser comes up by itself with the first page.
        wizard.localPathPage()->setChooserAnswerForTesting([] { return QString(); });
        QSignalSpy rejected(&wizard, &QDialog::rejected);
        wizard.open();
        // Without a local directory the wizard has nothing to work on, so it closes itself, and it
        // has to do so exactly once.
        QTRY_COMPARE(rejected.count(), 1);
    }

    void addFolderEndToEnd_data()
    {
        QTest::addColumn<bool>("virtualFiles");
        QTest::newRow("chosen folders") << false;
        // On Linux through the suffix plug-in: a folder of placeholders.
        QTest::newRow("virtual files") << true;
    }
    void addFolderEndToEnd()
    {
        QFETCH(bool, virtualFiles);
        FolderFixture fx;
        fx.state->setState(AccountState::Connected);
        for (const char *folder : {"Docs", "Docs/Keep", "Docs/Skip"})
            fx.server.davTree()->addFolder(QString::fromLatin1(folder));
        AccountSettings page(fx.state);
        page.show();

        page.slotAddFolder();
        auto *wizard = page.findChild<FolderWizard *>();
        QVERIFY(wizard);
        // Sync is held back while the wizard is open. Finishing must turn it on again, as checked
        // further down, and so must cancelling, which has its own test.
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        // Neither "fresh" nor the directory below it exists yet, so adding the folder has to
        // create the whole path. The name contains a space to cover that case too.
        const QString local = fx.dir.filePath(QStringLiteral("fresh/Docs here"));
        // The wizard is already open, but the chooser runs from the event loop, which turns only
        // in the next line, so this answer still comes in time.
        wizard->localPathPage()->setChooserAnswerForTesting([local] { return local; });
        QTRY_COMPARE(wizard->field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(local));

        wizard->next();
        FolderWizardRemotePath *remote = wizard->remotePathPage();
        QVERIFY(waitForChild(remote->folderTreeWidget(), QStringLiteral("Docs")));
        QVERIFY(remote->selectByPath(QStringLiteral("Docs")));
        QCOMPARE(remote->folderEntry()->text(), QStringLiteral("/Docs"));

        wizard->next();
        SelectiveSyncWidget *selective = wizard->selectiveSyncPage()->selectiveSync();
        // The tree on this page starts at the chosen remote folder. Skip is therefore a direct
        // child of its root, and its entry is later stored as "Skip/" and not "Docs/Skip/".
        QVERIFY(waitForChild(selective->tree(), QStringLiteral("Skip")));
        childNamed(selective->tree()->topLevelItem(0), QStringLiteral("Skip"))->setCheckState(0, Qt::Unchecked);
        QCheckBox *vfs = wizard->selectiveSyncPage()->virtualFilesCheckBox();
        QVERIFY(vfs);
        QVERIFY(!vfs->isChecked());
        if (virtualFiles)
            vfs->click();
        QCOMPARE(vfs->isChecked(), virtualFiles);

        // Created just before the last click, so it counts only what finishing the wizard reports.
        QSignalSpy changed(&page, &AccountSettings::folderChanged);
        wizard->button(QWizard::FinishButton)->click();
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(FolderMan::instance()->isSyncEnabled());

        Folder *added = nullptr;
        // The fixture has already registered one folder, so the other one in the map is the folder
        // the wizard added.
        for (Folder *f : FolderMan::instance()->map()) {
            if (f != fx.folder)
                added = f;
        }
        QVERIFY(added);
        QCOMPARE(added->remotePath(), QStringLiteral("/Docs"));
        // The folder keeps its path in prepared form, so the expected value has to pass through
        // the same function.
        QCOMPARE(added->path(), FolderDefinition::prepareLocalPath(local));
        QVERIFY(QDir(local).exists());
        bool ok = false;
        // The root entry on the white list means that the folders the user did not block are
        // accepted and need no further question.
        QCOMPARE(added->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList{"/"});
        QCOMPARE(added->virtualFilesEnabled(), virtualFiles);
        // With virtual files the unchecked Skip is not blocked: the whole folder is pinned
        // online-only and the block list stays empty. Without them the choice becomes an ordinary
        // block list entry.
        if (virtualFiles) {
            QCOMPARE(added->vfs()->mode(), Vfs::WithSuffix);
            QCOMPARE(added->vfs()->pinState(QString()), std::optional<PinState>(PinState::OnlineOnly));
            QVERIFY(added->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        } else {
            QCOMPARE(added->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList{"Skip/"});
        }
        QCOMPARE(page.model()->rowCount(), 3); // two folders and the add-folder row
    }

    void cancellingTheWizardEnablesSync()
    {
        FolderFixture fx;
        fx.state->setState(AccountState::Connected);
        AccountSettings page(fx.state);
        page.slotAddFolder();
        auto *wizard = page.findChild<FolderWizard *>();
        wizard->localPathPage()->setChooserAnswerForTesting([] { return QString(); });
        QTRY_VERIFY(FolderMan::instance()->isSyncEnabled());
    }

    void proxyLoad_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("comboText");
        QTest::addColumn<int>("shownPort");
        // A stored port of 0 is shown as 8080. The "none" row keeps its 3128 even though no proxy
        // is used, and types that are not set manually show the HTTP entry in the type list.
        QTest::newRow("system") << int(QNetworkProxy::DefaultProxy) << 0 << "systemProxyRadioButton" << "HTTP(S) proxy" << 8080;
        QTest::newRow("none") << int(QNetworkProxy::NoProxy) << 3128 << "noProxyRadioButton" << "HTTP(S) proxy" << 3128;
        QTest::newRow("http") << int(QNetworkProxy::HttpProxy) << 3128 << "manualProxyRadioButton" << "HTTP(S) proxy" << 3128;
        QTest::newRow("socks") << int(QNetworkProxy::Socks5Proxy) << 1080 << "manualProxyRadioButton" << "SOCKS5 proxy" << 1080;
    }

    void proxyLoad()
    {
        QFETCH(int, type);
        QFETCH(int, port);
        QFETCH(QString, checked);
        QFETCH(QString, comboText);
        QFETCH(int, shownPort);
        FolderFixture fx;
        // The account is set up before the widget is built, so the test covers loading stored
        // values and not reacting to a change.
        fx.account()->setProxySettings(QNetworkProxy::ProxyType(type), QStringLiteral("proxy.example"), port, false, {}, {});
        NetworkSettings settings(fx.account());
        QVERIFY(settings.findChild<QRadioButton *>(checked)->isChecked());
        QCOMPARE(settings.findChild<QComboBox *>(QStringLiteral("typeComboBox"))->currentText(), comboText);
        QCOMPARE(settings.findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->value(), shownPort);
    }

    void proxySavedAndAccountReconnected()
    {
        FolderFixture fx;
        fx.state->setState(AccountState::Connected);
        fx.account()->setProxySettings(QNetworkProxy::NoProxy, {}, 0, false, {}, {});
        NetworkSettings settings(fx.account());
        settings.show();
        auto *manual = settings.findChild<QRadioButton *>(QStringLiteral("manualProxyRadioButton"));
        auto *host = settings.findChild<QLineEdit *>(QStringLiteral("hostLineEdit"));

        // Manual without a host: stored as no proxy, the host field marked.
        manual->click();
        // Choosing the manual option alone must not store a proxy without a host: the account
        // keeps working without one until a host is entered.
        QCOMPARE(fx.account()->proxyType(), QNetworkProxy::NoProxy);
        QVERIFY(host->styleSheet().contains(QStringLiteral("red")));

        // The state is set again so that the drop seen below can only come from entering the host,
        // not from the click before it.
        fx.state->setState(AccountState::Connected);
        QSignalSpy states(fx.state, &AccountState::stateChanged);
        host->setText(QStringLiteral("proxy.example"));
        // setText() does not emit this signal; Qt sends it when the user presses Enter or leaves
        // the field. The page saves on it, so the test has to send it.
        Q_EMIT host->editingFinished();
        QCOMPARE(fx.account()->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(fx.account()->proxyHostName(), QStringLiteral("proxy.example"));
        QVERIFY(host->styleSheet().isEmpty());
        QVERIFY(!states.isEmpty()); // the account dropped its connection to test it again
        QCOMPARE(fx.state->state(), AccountState::Disconnected);

        // What was saved is what a fresh read of the settings gives.
        auto group = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        bool found = false;
        // The search goes through the values of the whole group, so the test does not depend on
        // the key under which an account stores its proxy host.
        for (const QString &key : group->allKeys())
            found = found || group->value(key).toString() == QLatin1String("proxy.example");
        QVERIFY(found);
    }

    void manualProxyWithoutHostFallsBackWhenShown()
    {
        FolderFixture fx;
        fx.account()->setProxySettings(QNetworkProxy::HttpProxy, {}, 0, false, {}, {});
        NetworkSettings settings(fx.account());
        QVERIFY(settings.findChild<QRadioButton *>(QStringLiteral("manualProxyRadioButton"))->isChecked());
        // The fallback belongs to showing the widget. After construction it still presents the
        // stored manual choice; once shown, it switches to no proxy and writes that to the account
        // as well.
        settings.show();
        QVERIFY(settings.findChild<QRadioButton *>(QStringLiteral("noProxyRadioButton"))->isChecked());
        QCOMPARE(fx.account()->proxyType(), QNetworkProxy::NoProxy);
    }

    void localhostNoteUnderManualProxy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("noted");
        QTest::newRow("localhost") << "http://localhost:8080" << true;
        QTest::newRow("IPv4 loopback") << "http://127.0.0.2/" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8080/" << true;
        // This host merely begins like a loopback address. Testing the text for a leading "127."
        // would mark it wrongly; the host has to be read as an address first.
        QTest::newRow("a host named like a loopback address") << "https://127.example.com/" << false;
        QTest::newRow("IPv6 address") << "https://[2001:db8::1]/" << false;
    }
    void localhostNoteUnderManualProxy()
    {
        QFETCH(QString, url);
        QFETCH(bool, noted);
        // The test needs an account with the row's URL, so it registers one itself instead of
        // using FolderFixture, and must remove it again at the end.
        auto *state = registerAccount(QStringLiteral("local"), QUrl(url));
        state->account()->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, false, {}, {});
        {
            // The inner block destroys the widget before the account is removed, since the widget
            // was built for that account.
            NetworkSettings settings(state->account());
            settings.show();
            QCOMPARE(settings.findChild<QLabel *>(QStringLiteral("labelLocalhost"))->isVisible(), noted);
        }
        AccountManager::instance()->removeAccountState(state);
    }

    void bandwidthLimits()
    {
        FolderFixture fx;
        // The old global limit setting has no button of its own and is presented as no limit.
        fx.account()->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::LegacyGlobalLimit);
        fx.account()->setUploadLimit(0);
        NetworkSettings settings(fx.account());
        settings.show();
        auto *downloadLimit = settings.findChild<QRadioButton *>(QStringLiteral("downloadLimitRadioButton"));
        auto *download = settings.findChild<QSpinBox *>(QStringLiteral("downloadSpinBox"));
        QVERIFY(settings.findChild<QRadioButton *>(QStringLiteral("noDownloadLimitRadioButton"))->isChecked());
        QVERIFY(download->isHidden());
        // The stored upload limit is 0, but the field shows 1, so the displayed number alone does
        // not say that a limit is set.
        QCOMPARE(settings.findChild<QSpinBox *>(QStringLiteral("uploadSpinBox"))->value(), 1);

        downloadLimit->click();
        QVERIFY(download->isVisible());
        // The new value reaches the account as soon as it changes, without an apply step.
        download->setValue(250);
        QCOMPARE(fx.account()->downloadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);
        QCOMPARE(fx.account()->downloadLimit(), 250u);
        // The two directions are separate: limiting downloads must leave uploads without a limit.
        QCOMPARE(fx.account()->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::NoLimit);
    }
};

VYN_TEST_CLASS(TestFolderSetup)
#include "testfoldersetup.moc"
