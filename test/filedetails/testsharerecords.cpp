/*
 * Drives the share manager and the share objects it hands out against a test server, and compares
 * the signal, the object's getters and often the JSON the server holds. The requests are
 * asynchronous, so a test sets up a signal spy, calls the setter, waits for the signal and only
 * then looks at the values. Shares come from two helpers that go through the manager, and a server
 * and manager are built anew for each test. To get a particular answer, a test replaces a route or
 * adds a fault after its shares exist. The folder refresh test brings its own server, folders and
 * manager instead.
 */
#include "folderfixture.h"
#include "sharingfixture.h"
#include "testregistry.h"

#include "sharemanager.h"

#include "csync/syncjournalfilerecord.h"

#include <QScopeGuard>
#include <QSignalSpy>

using namespace Vyn;
using namespace Vyn::Test;

/// The share records: each change reaches the server and the record only once accepted.
class TestShareRecords : public QObject
{
    Q_OBJECT

    std::unique_ptr<SharingFixture> m_fixture;
    // Declared after the fixture whose account it uses, so it is also destroyed before it.
    std::unique_ptr<ShareManager> m_manager;

    // Gives null when no signal arrives before the spy's wait times out; a QVERIFY on the pointer
    // turns that into a plain test failure.
    QSharedPointer<LinkShare> makeLink(const QString &path = QStringLiteral("/Documents"))
    {
        QSignalSpy created(m_manager.get(), &ShareManager::linkShareCreated);
        m_manager->createLinkShare(path, {}, {});
        if (!created.wait())
            return {};
        return created.constFirst().constFirst().value<QSharedPointer<LinkShare>>();
    }

    /// A share with "bob", as the share list gives it.
    QSharedPointer<UserGroupShare> makeRecipientShare()
    {
        QSignalSpy created(m_manager.get(), &ShareManager::shareCreated);
        m_manager->createShare(QStringLiteral("/Documents"), Share::TypeUser, QStringLiteral("bob"), SharePermissionAll);
        // Listens before the fetch is asked for, so its answer cannot be missed.
        QSignalSpy fetched(m_manager.get(), &ShareManager::sharesFetched);
        if (!created.wait())
            return {};
        m_manager->fetchShares(QStringLiteral("/Documents"));
        if (!fetched.wait())
            return {};
        // The path can carry other shares too: expiryDateAfterChange makes a link on /Documents
        // first. The type check picks out the user share whatever its place in the list.
        for (const SharePtr &share : fetched.constFirst().constFirst().value<QList<SharePtr>>()) {
            if (share->getShareType() == Share::TypeUser)
                return share.objectCast<UserGroupShare>();
        }
        return {};
    }

    // Looks past the client's record at what the server holds. An unknown share gives an empty
    // object, so a comparison with an expected value fails instead of reading an empty optional.
    QJsonObject onServer(const SharePtr &share) const { return m_fixture->sharing()->share(share->getId()).value_or(QJsonObject()); }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so shares, routes
    // and faults do not carry over.
    void init()
    {
        m_fixture = std::make_unique<SharingFixture>();
        QVERIFY(m_fixture->start());
        m_manager = std::make_unique<ShareManager>(m_fixture->account);
    }

    void cleanup()
    {
        // The manager goes before the fixture whose account it was given. Resetting an empty
        // pointer does nothing, so this also works if init stopped halfway.
        m_manager.reset();
        m_fixture.reset();
    }

    void shareTypes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("recipient");
        // The first entry spells out std::pair because it fixes the element type for the plain
        // braced entries after it.
        for (const auto &[type, recipient] : {std::pair{Share::TypeUser, true}, {Share::TypeGroup, true}, {Share::TypeEmail, true},
                                              {Share::TypeRemote, true}, {Share::TypeRoom, true}, {Share::TypeTeam, false},
                                              {Share::TypeLink, false}, {Share::TypePlaceholderLink, false}, {Share::TypeInternalLink, false}}) {
            QTest::addRow("%d", int(type)) << int(type) << recipient;
        }
        // A bare number, not an enumerator, must be turned down as well; the column is an int so
        // that it fits in.
        QTest::newRow("2") << 2 << false;
    }

    void shareTypes()
    {
        QFETCH(int, type);
        QFETCH(bool, recipient);
        QCOMPARE(Share::isShareTypeUserGroupEmailRoomOrRemote(type), recipient);
    }

    void linkChanges()
    {
        const auto link = makeLink();
        QVERIFY(link);
        QVERIFY(!link->isPasswordSet());

        QSignalSpy passwordSet(link.get(), &Share::passwordSet);
        link->setPassword(QStringLiteral("new secret"));
        QVERIFY(passwordSet.wait());
        QVERIFY(link->isPasswordSet());
        // Checks only that a string is there, not that it equals the password sent.
        QVERIFY(onServer(link).value(QStringLiteral("share_with")).isString());
        // A null string takes the password away, and the same signal reports it; wait() counts
        // only signals that arrive after it is called.
        link->setPassword(QString());
        QVERIFY(passwordSet.wait());
        QVERIFY(!link->isPasswordSet());

        QSignalSpy permissionsSet(link.get(), &Share::permissionsSet);
        link->setPermissions(SharePermissionRead | SharePermissionCreate | SharePermissionUpdate | SharePermissionDelete);
        QVERIFY(permissionsSet.wait());
        // The four flags combine to 15, up from the 1 that refusedChanges finds on a new link.
        QCOMPARE(link->getPermissions().toInt(), 15);
        QCOMPARE(onServer(link).value(QStringLiteral("permissions")).toInt(), 15);

        QSignalSpy noteSet(link.get(), &LinkShare::noteSet);
        link->setNote(QStringLiteral("For the team"));
        QVERIFY(noteSet.wait());
        QCOMPARE(link->getNote(), QStringLiteral("For the team"));

        QSignalSpy hideDownloadSet(link.get(), &Share::hideDownloadSet);
        link->setHideDownload(true);
        QVERIFY(hideDownloadSet.wait());
        QVERIFY(link->getHideDownload());
        QCOMPARE(onServer(link).value(QStringLiteral("hide_download")).toInt(), 1);
    }

    /// A label the link has already is sent, but announces nothing.
    void sameLabelIsNoChange()
    {
        const auto link = makeLink();
        QVERIFY(link);
        QSignalSpy labelSet(link.get(), &LinkShare::labelSet);
        link->setLabel(QStringLiteral("Family"));
        QVERIFY(labelSet.wait());
        QCOMPARE(link->getLabel(), QStringLiteral("Family"));

        // Counted after the first label is accepted, so exactly the repeated one is still to come.
        const int requests = int(m_fixture->server.requests().size());
        link->setLabel(QStringLiteral("Family"));
        QVERIFY(m_fixture->server.waitForRequests(requests + 1));
        // The request having arrived does not mean its answer has been handled. The pause gives a
        // wrong second signal time to show up, which would make the count 2.
        QTest::qWait(100);
        QCOMPARE(labelSet.size(), 1);
    }

    /// After a change of the expiry date the record holds the server's date, or the one asked
    /// for when the answer has none.
    void expiryDateAfterChange_data()
    {
        QTest::addColumn<QJsonValue>("expiration");
        QTest::addColumn<QDate>("result");
        const QDate asked = QDate::currentDate().addDays(10);
        QTest::newRow("the server's") << QJsonValue(QStringLiteral("2040-01-31 00:00:00")) << QDate(2040, 1, 31);
        // Undefined stands for a key left out of the answer, unlike null, which is sent as such.
        QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << asked;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << asked;
        // Any string counts as the server's date, so an unreadable one gives an invalid date and
        // not the one asked for.
        QTest::newRow("not a date") << QJsonValue(QStringLiteral("soon")) << QDate();
        // A number is treated like a missing date: 20400131 is not read as 31 January 2040.
        QTest::newRow("a number") << QJsonValue(20400131) << asked;
    }

    void expiryDateAfterChange()
    {
        QFETCH(QJsonValue, expiration);
        QFETCH(QDate, result);

        const auto link = makeLink();
        const auto recipientShare = makeRecipientShare();
        QVERIFY(link && recipientShare);
        QJsonObject data{{QStringLiteral("id"), link->getId()}};
        if (!expiration.isUndefined())
            data.insert(QStringLiteral("expiration"), expiration);
        // Set once both shares exist. It answers the PUT of either share with the same body, which
        // carries the link's id even when the recipient share is changed.
        m_fixture->server.setPrefixRoute("PUT", QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares/"),
                                         TestServer::ocsResponse(200, QStringLiteral("OK"), data));

        QSignalSpy linkSet(link.get(), &LinkShare::expireDateSet);
        link->setExpireDate(QDate::currentDate().addDays(10));
        QVERIFY(linkSet.wait());
        QCOMPARE(link->getExpireDate(), result);

        QSignalSpy recipientSet(recipientShare.get(), &UserGroupShare::expireDateSet);
        recipientShare->setExpireDate(QDate::currentDate().addDays(10));
        QVERIFY(recipientSet.wait());
        QCOMPARE(recipientShare->getExpireDate(), result);
    }

    void recipientShareChanges()
    {
        const auto share = makeRecipientShare();
        QVERIFY(share);
        QCOMPARE(share->getShareWith()->shareWith(), QStringLiteral("bob"));

        QSignalSpy noteSet(share.get(), &UserGroupShare::noteSet);
        share->setNote(QStringLiteral("Have a look"));
        QVERIFY(noteSet.wait());
        QCOMPARE(share->getNote(), QStringLiteral("Have a look"));
        QCOMPARE(onServer(share).value(QStringLiteral("note")).toString(), QStringLiteral("Have a look"));

        // The date it has is not sent again; the answer comes at once.
        QSignalSpy expireDateSet(share.get(), &UserGroupShare::expireDateSet);
        const int requests = int(m_fixture->server.requests().size());
        share->setExpireDate(QDate());
        // Checked without waiting: a new share has no date, so a null date is no change and the
        // signal comes from within the setter.
        QCOMPARE(expireDateSet.size(), 1);
        const QDate date = QDate::currentDate().addDays(3);
        share->setExpireDate(date);
        QVERIFY(expireDateSet.wait());
        // One request for two calls: none for the null date, one for the real one.
        QCOMPARE(m_fixture->server.requests().size(), requests + 1);
        QCOMPARE(share->getExpireDate(), date);
        QCOMPARE(onServer(share).value(QStringLiteral("expiration")).toString(), date.toString(Qt::ISODate) + QStringLiteral(" 00:00:00"));

        // The same date on a link is sent all the same.
        const auto link = makeLink();
        QSignalSpy linkExpireDateSet(link.get(), &LinkShare::expireDateSet);
        link->setExpireDate(QDate());
        // The wait succeeds only if the signal comes after the setter has returned, so this also
        // shows that the link did not answer at once.
        QVERIFY(linkExpireDateSet.wait());
    }

    /// A refused change leaves the record as it was and reports the server's answer.
    void refusedChanges()
    {
        const auto link = makeLink();
        const auto share = makeRecipientShare();
        QVERIFY(link && share);

        QSignalSpy linkError(link.get(), &Share::serverError);
        link->setPermissions({});
        QVERIFY(linkError.wait());
        QCOMPARE(linkError.constFirst().at(0).toInt(), 400);
        QCOMPARE(linkError.constFirst().at(1).toString(), QStringLiteral("Invalid permissions"));
        // Still the value the link was created with.
        QCOMPARE(link->getPermissions().toInt(), 1);

        link->setExpireDate(QDate(2001, 1, 1));
        QVERIFY(linkError.wait());
        QCOMPARE(linkError.constLast().at(1).toString(), QStringLiteral("Expiration date is in the past"));
        QVERIFY(link->getExpireDate().isNull());

        QSignalSpy passwordSet(link.get(), &Share::passwordSet);
        // There must be a password to keep before its removal can be refused. Enforcement is
        // switched on only afterwards.
        link->setPassword(QStringLiteral("first"));
        QVERIFY(passwordSet.wait());
        m_fixture->sharing()->setLinkPasswordEnforced(true);
        QSignalSpy passwordSetError(link.get(), &Share::passwordSetError);
        link->setPassword(QString());
        QVERIFY(passwordSetError.wait());
        // A refused password has its own error signal, apart from the serverError used above.
        QCOMPARE(passwordSetError.constFirst().at(0).toInt(), 403);
        QVERIFY(link->isPasswordSet());

        QSignalSpy noteSetError(share.get(), &UserGroupShare::noteSetError);
        QSignalSpy noteSet(share.get(), &UserGroupShare::noteSet);
        // Added after both shares are made, so it hits the note's PUT and not the setup.
        m_fixture->server.addFault(ServerFault::status(500).onPrefix("PUT", QStringLiteral("/ocs/")));
        share->setNote(QStringLiteral("lost"));
        QVERIFY(noteSetError.wait());
        QVERIFY(noteSet.isEmpty());
        QCOMPARE(share->getNote(), QString());
    }

    void deletion()
    {
        const auto link = makeLink();
        QVERIFY(link);
        QSignalSpy deleted(link.get(), &Share::shareDeleted);
        link->deleteShare();
        QVERIFY(deleted.wait());
        QVERIFY(!m_fixture->sharing()->share(link->getId()));

        QSignalSpy error(link.get(), &Share::serverError);
        // The client's object outlives the share on the server, so it can ask again. The 404
        // arrives as an error, and shareDeleted stays at one.
        link->deleteShare();
        QVERIFY(error.wait());
        QCOMPARE(error.constFirst().at(0).toInt(), 404);
        QCOMPARE(deleted.size(), 1);
    }

    /// A share made or removed has every sync folder of the account that holds the item read
    /// the item's path from the server again, soon.
    void foldersRefreshed_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("sharePath");
        QTest::addColumn<bool>("refreshed");
        // A path as the journal has it, relative to remotePath: /Documents/Deep/a.txt in a folder
        // synced from /Documents passes through "Deep". Empty means that no record is checked.
        QTest::addColumn<QString>("rediscovered");

        QTest::newRow("root folder") << "/" << "/Documents/a.txt" << true << "Documents";
        QTest::newRow("the folder itself") << "/Documents" << "/Documents" << true << "";
        QTest::newRow("inside the folder") << "/Documents" << "/Documents/Deep/a.txt" << true << "Deep";
        // "/Document" is a prefix of the text "/Documents" but not its parent, so comparing the
        // strings without a slash boundary would wrongly match.
        QTest::newRow("a name one letter longer") << "/Document" << "/Documents" << false << "";
        QTest::newRow("a folder beside") << "/Photos" << "/Documents/a.txt" << false << "";
    }

    void foldersRefreshed()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, sharePath);
        QFETCH(bool, refreshed);
        QFETCH(QString, rediscovered);

        FolderFixture folders(QStringLiteral("refresh"), remotePath);
        folders.server.davTree()->addFile(QStringLiteral("Documents/Deep/a.txt"), "a");
        folders.server.davTree()->addFile(QStringLiteral("Documents/a.txt"), "a");
        // Another account's folder on the same server is none of this account's business.
        auto *otherState = registerAccount(QStringLiteral("other"), folders.server.baseUrl());
        // Runs on an early return from a failed check too, and before the folder fixture is
        // destroyed. The folders go first because one of them uses the account state removed next.
        const auto removeOther = qScopeGuard([otherState] {
            FolderMan::resetInstance();
            AccountManager::instance()->removeAccountState(otherState);
        });
        // Synced from the root, it would hold every shared path in the table, so only its account
        // keeps it from being refreshed.
        Folder *other = newFolder(folders.dir, otherState, QStringLiteral("other"), QStringLiteral("/"));
        SyncJournalFileRecord record;
        record._type = ItemTypeDirectory;
        record._etag = "e1";
        // Both records start with a real etag in every row, so an invalid one later can only come
        // from the share.
        for (const QByteArray &path : {QByteArray("Deep"), QByteArray("Documents")}) {
            record._path = path;
            QVERIFY(folders.folder->journalDb().setFileRecord(record));
        }
        ShareManager manager(folders.account());
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        manager.createLinkShare(sharePath, {}, {});
        QVERIFY(created.wait());
        QCOMPARE(folders.folder->scheduleSelfTimer().isActive(), refreshed);
        QVERIFY(!other->scheduleSelfTimer().isActive());
        if (!rediscovered.isEmpty()) {
            QVERIFY(folders.folder->journalDb().getFileRecord(rediscovered, &record));
            QCOMPARE(record._etag, SyncJournalDb::invalidEtag());
        }

        // Stopped so that a running timer at the end is the work of the deletion, not left over
        // from the creation.
        folders.folder->scheduleSelfTimer().stop();
        const auto link = created.constFirst().constFirst().value<QSharedPointer<LinkShare>>();
        QSignalSpy deleted(link.get(), &Share::shareDeleted);
        link->deleteShare();
        QVERIFY(deleted.wait());
        QCOMPARE(folders.folder->scheduleSelfTimer().isActive(), refreshed);
    }
};

VYN_TEST_CLASS(TestShareRecords)
#include "testsharerecords.moc"
