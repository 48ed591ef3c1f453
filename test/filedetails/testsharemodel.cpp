/*
 * Drives ShareModel, the list behind the sharing page, against a test server. A test usually puts
 * shares or faults on the server, binds the model to an item, waits until it has loaded and then
 * compares its rows as short texts: a type number and the shown name, such as "0 Bob". Numbers
 * below zero mark the model's own rows, -1 for the link placeholder and -2 for the internal link.
 * All tests share one fixture pointer, renewed around each data row. Faults and server settings
 * have to be in place before binding, because binding starts the requests.
 */
#include "sharemodelfixture.h"
#include "testregistry.h"
#include "multistatus.h"

#include "filedetails/sortedsharemodel.h"

#include "csync/syncjournalfilerecord.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTimeZone>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

/// The share model against the test server: the rows it lists for an item, in step with the
/// server whatever order the answers come in, the operations of the sharing page, and failures.
class TestShareModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShareModelFixture> f;
    // Changes to a share go to this path with the share's id behind it, so the request counts and
    // prefix faults below cover those too.
    const QString sharesApi = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

    /// The sorted rows of the loaded item, as the sharing page shows them.
    QStringList sortedRows() const
    {
        // The proxy lives only for this call. Each call sorts the model's present rows afresh,
        // which lets it be used inside a wait condition.
        SortedShareModel sorted;
        sorted.setSourceModel(f->model.get());
        return f->rows(&sorted);
    }

    // The model gives expiry dates as milliseconds at the start of the day in UTC. Using local
    // time here would shift the expected value by the zone's offset.
    static qint64 utcMidnight(const QDate &date) { return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch(); }

    /// Marks the journal record of @p relativePath as a folder with these encryption fields.
    void recordFolder(const QString &relativePath, SyncJournalFileRecord::EncryptionStatus status, const QByteArray &mangledName = {})
    {
        // An empty mangled name makes the record that of a top-level encrypted folder, a filled
        // one that of a subfolder.
        SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._type = ItemTypeDirectory;
        record._fileId = "00000001instance";
        record._e2eEncryptionStatus = status;
        record._e2eMangledName = mangledName;
        // A failed check in a helper marks the test as failed but returns only from the helper, so
        // the calling test runs on.
        QVERIFY(f->folder->journalDb().setFileRecord(record));
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<ShareModelFixture>();
        QVERIFY(f->start());
    }

    void cleanup() { f.reset(); }

    void listsTheSharesOfTheItemWithItsOwnRows()
    {
        // Without fields of its own a share goes to the user Bob. Fields passed in, as in the next
        // call, replace those defaults.
        f->addShare(QStringLiteral("/Documents/a.txt"));
        f->addShare(QStringLiteral("/Documents/a.txt"), {{"share_type", 1}, {"share_with", "staff"}, {"share_with_displayname", "Staff"}});
        f->addShare(QStringLiteral("/Photos"), {{"share_with", "carol"}, {"share_with_displayname", "Carol"}});
        // Shared with the user by someone else: theirs to list, not the user's.
        f->addShare(QStringLiteral("/Documents/a.txt"), {{"uid_owner", "dave"}, {"uid_file_owner", "dave"}, {"share_with", "erin"}});

        // Created before binding, since the link may be ready while waitLoaded is still running.
        QSignalSpy internalLink(f->model.get(), &ShareModel::internalLinkReady);
        f->bind(QStringLiteral("Documents/a.txt"));
        QVERIFY(f->waitLoaded());
        // wait() sees only new emissions and would time out if the signal had already come, so the
        // count is looked at first.
        QVERIFY(internalLink.count() == 1 || internalLink.wait());

        QCOMPARE(f->model->sharePath(), QStringLiteral("/Documents/a.txt"));
        // The order does not follow the type numbers: the placeholder comes first, then users and
        // groups, and the internal link is last despite its -2. Carol belongs to another item and
        // Erin's share to another owner, so neither shows up.
        QCOMPARE(sortedRows(), QStringList({"-1 Link share", "0 Bob", "1 Staff (group)", "-2 Internal link"}));
        QVERIFY(f->model->canShare());
        QCOMPARE(f->model->sharedItemType(), ShareModel::SharedItemType::SharedItemTypeFile);

        // The internal link comes from the file id when the server gives no private link.
        const QModelIndex internal = f->rowShown(QStringLiteral("Internal link"));
        QVERIFY(internal.data(ShareModel::LinkRole).toString().contains(QStringLiteral("/f/")));
        // The placeholder offers to create a link and has none yet, so the role gives an invalid
        // QVariant and not an empty text.
        QCOMPARE(f->rowShown(QStringLiteral("Link share")).data(ShareModel::LinkRole), QVariant());
        // The recipients are the sharee search's block list.
        QStringList sharees;
        // The two rows without a recipient add nothing to this list.
        for (const QVariant &sharee : f->model->sharees())
            sharees.append(sharee.value<ShareePtr>()->shareWith());
        QCOMPARE(sharees, QStringList({"bob", "staff"}));
    }

    void answersInAnyOrderGiveTheSameRows_data()
    {
        // Delays in milliseconds. Each of the first two rows holds back one kind of answer so that
        // the other arrives first.
        QTest::addColumn<int>("propfindDelay");
        QTest::addColumn<int>("sharesDelay");
        QTest::newRow("properties first") << 0 << 300;
        QTest::newRow("shares first") << 300 << 0;
        QTest::newRow("together") << 0 << 0;
    }
    void answersInAnyOrderGiveTheSameRows()
    {
        QFETCH(int, propfindDelay);
        QFETCH(int, sharesDelay);
        f->addShare(QStringLiteral("/Photos"));
        f->addShare(QStringLiteral("/Photos"), {{"share_type", 3}, {"token", "tok"}, {"label", "Family"}, {"share_with", QJsonValue::Null}});
        f->sharing()->addSharedWithMe(QStringLiteral("/Photos"), QStringLiteral("carol"), 31);
        // A delay of 0 adds no fault at all, so the answer comes at the server's normal speed.
        if (propfindDelay)
            f->server.addFault(ServerFault::delayed(std::chrono::milliseconds(propfindDelay)).on("PROPFIND", f->server.davPrefix() + QStringLiteral("Photos")));
        if (sharesDelay)
            f->server.addFault(ServerFault::delayed(std::chrono::milliseconds(sharesDelay)).onPrefix("GET", sharesApi));

        f->bind(QStringLiteral("Photos"));
        QVERIFY(f->waitLoaded());
        QVERIFY(f->waitRows(3));
        // The owner is a property of the model and not a row, so waiting for three rows does not
        // cover it.
        QVERIFY(QTest::qWaitFor([this] { return f->model->displayShareOwner(); }));

        // A real link takes the place of the placeholder, so there is no "-1" row, and its label
        // is shown in parentheses.
        QCOMPARE(sortedRows(), QStringList({"3 Share link (Family)", "0 Bob", "-2 Internal link"}));
        QCOMPARE(f->model->shareOwnerDisplayName(), QStringLiteral("carol"));
        QCOMPARE(f->model->shareOwnerAvatar(), QStringLiteral("image://avatars/user-id=carol/local-account:%1").arg(f->account->displayName()));
    }

    void lateAnswersForAnotherItemAreDropped()
    {
        f->addShare(QStringLiteral("/Documents/a.txt"));
        f->addShare(QStringLiteral("/Photos"), {{"share_with", "carol"}, {"share_with_displayname", "Carol"}});
        // The two items get different private links, so the internal link row shows whose answer
        // was used.
        f->server.davTree()->setProperty(QStringLiteral("Documents/a.txt"), QString::fromLatin1(MultiStatus::ocNs), QStringLiteral("privatelink"), QStringLiteral("https://a.example/f/1"));
        f->server.davTree()->setProperty(QStringLiteral("Photos"), QString::fromLatin1(MultiStatus::ocNs), QStringLiteral("privatelink"), QStringLiteral("https://photos.example/f/2"));
        // The first item's answers come long before the second item's, but after it was bound.
        f->server.addFault(ServerFault::delayed(200ms).on("PROPFIND", f->server.davPrefix() + QStringLiteral("Documents/a.txt")));
        // The gap of more than a second makes the outdated answer arrive while the current item is
        // still waiting for its own.
        f->server.addFault(ServerFault::delayed(1500ms).on("PROPFIND", f->server.davPrefix() + QStringLiteral("Photos")));
        f->server.addFault(ServerFault::delayed(200ms).onPrefix("GET", sharesApi).times(2));

        f->bind(QStringLiteral("Documents/a.txt"));
        // Follows without a wait, while the delayed requests of the first item are still open.
        f->model->setLocalPath(f->localPath(QStringLiteral("Photos")));
        QVERIFY(f->waitLoaded());
        QVERIFY(f->waitRows(3));

        // Bob in these rows would mean that the shares of the first item had been taken for the
        // second one.
        QCOMPARE(sortedRows(), QStringList({"-1 Link share", "0 Carol", "-2 Internal link"}));
        QCOMPARE(f->rowShown(QStringLiteral("Internal link")).data(ShareModel::LinkRole).toString(), QStringLiteral("https://photos.example/f/2"));
    }

    void bindingBackListsEachShareOnce()
    {
        f->addShare(QStringLiteral("/Photos"));
        f->bind(QStringLiteral("Photos"));
        QVERIFY(f->waitLoaded());
        QVERIFY(f->waitRows(3));
        // Goes to another item and back, so rows kept from the first visit would show Bob twice at
        // the end.
        f->model->setLocalPath(f->localPath(QStringLiteral("Documents/a.txt")));
        QVERIFY(f->waitLoaded());
        f->model->setLocalPath(f->localPath(QStringLiteral("Photos")));
        QVERIFY(f->waitLoaded());
        QVERIFY(f->waitRows(3));
        QCOMPARE(sortedRows(), QStringList({"-1 Link share", "0 Bob", "-2 Internal link"}));
    }

    void withoutBindingThereAreNoRows()
    {
        // A path alone is not enough: until the account state is set too, the model has no rows
        // and sharing is off.
        f->model->setLocalPath(f->localPath(QStringLiteral("Photos")));
        QCOMPARE(f->model->rowCount(), 0);
        QVERIFY(!f->model->sharingEnabled());
        f->model->setAccountState(f->state.data());
        QVERIFY(f->model->sharingEnabled());
        QVERIFY(f->waitLoaded());
        // No shares were added, so these are the placeholder and the internal link.
        QVERIFY(f->waitRows(2));
        // Without a path again, no rows.
        f->model->setLocalPath({});
        // Checked at once, since clearing the path empties the model within the call.
        QCOMPARE(f->model->rowCount(), 0);
    }

    void withoutSharePermissionNothingIsFetched()
    {
        // The journal says the item may not be reshared, and so does the server...
        SyncJournalFileRecord record;
        record._path = "Photos";
        record._type = ItemTypeDirectory;
        // The record grants deleting and nothing else, so resharing is not among its permissions.
        record._remotePerm.setPermission(RemotePermissions::CanDelete);
        QVERIFY(f->folder->journalDb().setFileRecord(record));
        // The letters lack R, which stands for resharing in the server's permission string.
        f->server.davTree()->setPermissions(QStringLiteral("Photos"), QStringLiteral("DNVCK"));

        f->bind(QStringLiteral("Photos"));
        QVERIFY(QTest::qWaitFor([this] { return !f->model->fetchOngoing(); }));
        QVERIFY(!f->model->canShare());
        // Zero means something only because the wait above let the loading finish first.
        QCOMPARE(f->requestCount("GET", sharesApi), 0);
        QCOMPARE(f->model->sharedItemType(), ShareModel::SharedItemType::SharedItemTypeFolder);

        // ...until the server's answer grants resharing: the shares are fetched then.
        f->server.davTree()->setPermissions(QStringLiteral("Photos"), {});
        // The path is cleared first, so that binding the same item again counts as a change and
        // loads it afresh.
        f->model->setLocalPath({});
        f->bind(QStringLiteral("Photos"));
        QVERIFY(f->waitLoaded());
        QVERIFY(f->model->canShare());
        // The count was 0 before, so both requests come from the second binding.
        QCOMPARE(f->requestCount("GET", sharesApi), 2);
    }

    // The status is the number of an encryption state, cast to the enum in the test. The mangled
    // name decides between a subfolder and a top-level folder.
    void encryptedItems_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("mangledName");
        QTest::addColumn<bool>("secureFileDrop");
        QTest::addColumn<int>("itemType");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QStringList>("rows");
        // The server version allows a secure file drop here, yet sharing stays disabled because
        // the folder is not the top-level one.
        QTest::newRow("subfolder") << 1 << QByteArray("x1y2") << true << int(ShareModel::SharedItemType::SharedItemTypeEncryptedFolder) << true
                                   << QStringList();
        // The right kind of folder, but on a server too old for a secure file drop, so sharing is
        // disabled as well and no row is left.
        QTest::newRow("top-level, no secure file drop") << 1 << QByteArray() << false
                                                        << int(ShareModel::SharedItemType::SharedItemTypeEncryptedTopLevelFolder) << true
                                                        << QStringList();
    }
    void encryptedItems()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, mangledName);
        QFETCH(bool, secureFileDrop);
        QFETCH(int, itemType);
        QFETCH(bool, disabled);
        QFETCH(QStringList, rows);

        // Written before binding, because the model learns about the encryption from the journal.
        recordFolder(QStringLiteral("Photos"), SyncJournalFileRecord::EncryptionStatus(status), mangledName);
        // The feature is chosen through the server version: 26.0.0 has it and 20.0.0 does not.
        f->account->setServerVersion(secureFileDrop ? QStringLiteral("26.0.0") : QStringLiteral("20.0.0"));
        f->bind(QStringLiteral("Photos"));
        QVERIFY(f->waitLoaded());
        QCOMPARE(int(f->model->sharedItemType()), itemType);
        QCOMPARE(f->model->isShareDisabledEncryptedFolder(), disabled);
        // No internal link for encrypted items, and a link placeholder only for a secure file drop.
        QCOMPARE(sortedRows(), rows);

        // A link on an encrypted subfolder is refused before anything is sent.
        const int posts = f->requestCount("POST", sharesApi);
        f->model->createNewLinkShare();
        if (f->model->isSecureFileDropSupportedFolder()) {
            QVERIFY(f->waitRows(1) && QTest::qWaitFor([this] { return f->model->rowCount() == 1 && f->rows().constFirst().startsWith(u'3'); }));
            QCOMPARE(f->rows(), QStringList({"3 Secure file drop link"}));
        } else {
            QCOMPARE(f->requestCount("POST", sharesApi), posts);
        }
    }

    void linkShareLifecycle()
    {
        f->bind(QStringLiteral("Photos"));
        QVERIFY(f->waitLoaded());
        // The placeholder and the internal link, as nothing is shared yet.
        QVERIFY(f->waitRows(2));
        QSignalSpy errors(f->model.get(), &ShareModel::serverError);

        // Creating a link replaces the placeholder...
        f->model->createNewLinkShare();
        // Compares the whole list, because the number of rows stays at two when the link replaces
        // the placeholder.
        QVERIFY(QTest::qWaitFor([this] { return sortedRows() == QStringList({"3 Share link", "-2 Internal link"}); }));
        const SharePtr link = f->shareShown(QStringLiteral("Share link"));
        QVERIFY(link);
        QCOMPARE(f->sharing()->shares().size(), 1);

        // ...its settings go to the server and show in the row...
        f->model->setLinkShareLabelFromQml(QVariant::fromValue(link), QStringLiteral("Family"));
        // The label is part of the row's text, so the new text has to appear before the row can be
        // looked up by it below.
        QVERIFY(QTest::qWaitFor([this] { return f->rowShown(QStringLiteral("Share link (Family)")).isValid(); }));
        f->model->setShareNoteFromQml(QVariant::fromValue(link), QStringLiteral("Holiday"));
        const QDate expiry = QDate::currentDate().addDays(9);
        // The time handed in is five hours past midnight. The check below expects plain midnight,
        // so the model keeps the day and drops the time.
        f->model->setShareExpireDateFromQml(QVariant::fromValue(link), QVariant(utcMidnight(expiry) + 5 * 3600 * 1000));
        f->model->toggleHideDownloadFromQml(QVariant::fromValue(link), true);
        // A plain QModelIndex stays usable only while no rows are added, removed or moved. The
        // edits here change the row in place.
        const QModelIndex row = f->rowShown(QStringLiteral("Share link (Family)"));
        // Read right after the call, before the event loop can deliver the server's answer, so the
        // change must still be marked as running.
        QVERIFY(row.data(ShareModel::IsHideDownloadEnabledChangeInProgress).toBool());
        // The three changes were sent without waiting in between and may finish in any order, so
        // the wait covers all of them and the end of the running mark.
        QVERIFY(QTest::qWaitFor([&row] {
            return row.data(ShareModel::NoteRole).toString() == QStringLiteral("Holiday") && row.data(ShareModel::ExpireDateEnabledRole).toBool()
                && row.data(ShareModel::HideDownloadEnabledRole).toBool() && !row.data(ShareModel::IsHideDownloadEnabledChangeInProgress).toBool();
        }));
        QCOMPARE(row.data(ShareModel::ExpireDateRole).toLongLong(), utcMidnight(expiry));
        QVERIFY(row.data(ShareModel::NoteEnabledRole).toBool());
        const QJsonObject stored = f->sharing()->shares().constFirst();
        QCOMPARE(stored.value("label").toString(), QStringLiteral("Family"));
        QCOMPARE(stored.value("note").toString(), QStringLiteral("Holiday"));
        // Only the beginning is compared, as the stored text may have a time behind the date.
        QVERIFY(stored.value("expiration").toString().startsWith(expiry.toString(Qt::ISODate)));

        // ...and deleting it brings the placeholder back.
        f->model->deleteShareFromQml(QVariant::fromValue(link));
        QVERIFY(QTest::qWaitFor([this] { return sortedRows() == QStringList({"-1 Link share", "-2 Internal link"}); }));
        QVERIFY(f->sharing()->shares().isEmpty());
        // Checked at the end, so it covers every step from creating the link to deleting it.
        QCOMPARE(errors.count(), 0);
    }

    void linkPasswordThatTheServerDemands()
    {
        // The server refuses a link without a password from here on, and the model must turn that
        // refusal into a question to the user.
        f->sharing()->setLinkPasswordEnforced(true);
        f->bind(QStringLiteral("Photos"));
        QVERIFY(f->waitLoaded());
        QSignalSpy asked(f->model.get(), &ShareModel::requestPasswordForLinkShare);
        f->model->createNewLinkShare();
        QVERIFY(asked.wait());
        // The first attempt must leave nothing behind, or the second would end with two links.
        QVERIFY(f->sharing()->shares().isEmpty());

        // The answer to the question: the same creation again, this time with the password.
        f->model->createNewLinkShareWithPassword(QStringLiteral("Tr0ub4dor&3"));
        QVERIFY(QTest::qWaitFor([this] { return !f->shareShown(QStringLiteral("Share link")).isNull(); }));
        QVERIFY(f->shareShown(QStringLiteral("Share link"))->isPasswordSet());
    }

    void recipientShareLifecycle()
    {
        f->bind(QStringLiteral("Photos"));
        QVERIFY(f->waitLoaded());
        QVERIFY(f->waitRows(2));

        // A new recipient share is listed from the list fetched again.
        f->model->createNewUserGroupShareFromQml(QVariant::fromValue(ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User)));
        QVERIFY(QTest::qWaitFor([this] { return !f->shareShown(QStringLiteral("Bob")).isNull(); }));
        QCOMPARE(f->sharing()->shares().constFirst().value("share_with").toString(), QStringLiteral("bob"));
        // The share object is kept for all the calls below, while the row is read through an index
        // that stays valid because nothing is added or removed until the deletion.
        const SharePtr bob = f->shareShown(QStringLiteral("Bob"));
        const QModelIndex row = f->rowShown(QStringLiteral("Bob"));
        QCOMPARE(row.data(ShareModel::AvatarUrlRole).toString(),
                 QStringLiteral("image://tray-image-provider/%1/remote.php/dav/avatars/bob/64.png").arg(f->server.baseUrl().toString()));

        // Editing on, while no other permission change is pending.
        const int puts = f->requestCount("PUT", sharesApi);
        f->model->toggleShareAllowEditingFromQml(QVariant::fromValue(bob), false);
        // The mark is set within the call. It is what makes the model drop the next toggle.
        QVERIFY(row.data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        f->model->toggleShareAllowResharingFromQml(QVariant::fromValue(bob), false); // dropped: one at a time
        QVERIFY(QTest::qWaitFor([&row] { return !row.data(ShareModel::IsSharePermissionsChangeInProgress).toBool(); }));
        // One request more than before, so the second toggle was neither sent nor queued for
        // later.
        QCOMPARE(f->requestCount("PUT", sharesApi), puts + 1);
        // Clearing the update bit turns 31 into 29, which is 16 + 8 + 4 + 1.
        QCOMPARE(f->sharing()->shares().constFirst().value("permissions").toInt(), 31 & ~2);
        QVERIFY(!row.data(ShareModel::EditingAllowedRole).toBool());
        QVERIFY(row.data(ShareModel::ResharingAllowedRole).toBool());

        // A mode the row shows already sends nothing; another one writes its whole set.
        f->model->changePermissionModeFromQml(QVariant::fromValue(bob), ShareModel::SharePermissionsMode::ModeViewOnly);
        QCOMPARE(f->requestCount("PUT", sharesApi), puts + 1);
        f->model->changePermissionModeFromQml(QVariant::fromValue(bob), ShareModel::SharePermissionsMode::ModeUploadAndEditing);
        QVERIFY(QTest::qWaitFor([&row] {
            return row.data(ShareModel::CurrentPermissionModeRole).toInt() == int(ShareModel::SharePermissionsMode::ModeUploadAndEditing);
        }));
        // 15 is 8 + 4 + 2 + 1. The share bit, 16, was still set in 29 and is gone now, so the mode
        // replaces the permissions instead of adding update to them.
        QCOMPARE(f->sharing()->shares().constFirst().value("permissions").toInt(), 15);

        f->model->deleteShare(bob);
        QVERIFY(QTest::qWaitFor([this] { return f->shareShown(QStringLiteral("Bob")).isNull(); }));
        // The recipient has to leave the block list with the row, or Bob could not be found for a
        // new share.
        QVERIFY(f->model->sharees().isEmpty());
    }

    void passwordsAreRememberedUntilRefused()
    {
        // The id is kept because the fault below must hit this one share, and because the error
        // signal has to name it.
        const QString id = f->addShare(QStringLiteral("/Photos"), {{"share_type", 4}, {"share_with", "c@example.org"}, {"share_with_displayname", "c@example.org"}});
        f->bind(QStringLiteral("Photos"));
        QVERIFY(f->waitLoaded());
        // The row's text carries the suffix of the recipient's kind, so the address alone would
        // not find it.
        const QString shown = QStringLiteral("c@example.org (email)");
        QVERIFY(QTest::qWaitFor([this, &shown] { return f->rowShown(shown).isValid(); }));
        const SharePtr share = f->shareShown(shown);

        f->model->setSharePasswordFromQml(QVariant::fromValue(share), QStringLiteral("first-Secret1"));
        // The flag is waited for first, as it shows that the server has accepted the password.
        QVERIFY(QTest::qWaitFor([this, &shown] { return f->rowShown(shown).data(ShareModel::PasswordProtectEnabledRole).toBool(); }));
        // The text comes from the model's own memory of what was set.
        QCOMPARE(f->rowShown(shown).data(ShareModel::PasswordRole).toString(), QStringLiteral("first-Secret1"));

        // A refused password is forgotten and reported with the share's id.
        f->server.addFault(ServerFault::status(400, R"({"ocs":{"meta":{"statuscode":400,"message":"Password too weak"},"data":[]}})")
                               .on("PUT", sharesApi + QLatin1Char('/') + id));
        QSignalSpy refused(f->model.get(), &ShareModel::passwordSetError);
        f->model->setSharePassword(share, QStringLiteral("weak"));
        QVERIFY(refused.wait());
        QCOMPARE(refused.constFirst().at(0).toString(), id);
        // The text from the server's answer must arrive unchanged, as it tells the user what is
        // wrong with the password.
        QCOMPARE(refused.constFirst().at(2).toString(), QStringLiteral("Password too weak"));
        // Neither the refused password nor the earlier accepted one is left.
        QCOMPARE(f->rowShown(shown).data(ShareModel::PasswordRole), QVariant());
    }

    void emailShareWithEnforcedPasswordAsksFirst()
    {
        // Starts from the capability the test server offers already and adds the mail part, so
        // everything else keeps its value.
        QJsonObject capability = f->sharing()->capability();
        capability.insert(QStringLiteral("sharebymail"), QJsonObject{{"enabled", true}, {"password", QJsonObject{{"enforced", true}}}});
        f->setCapabilities(capability);
        f->bind(QStringLiteral("Photos"));
        QVERIFY(f->waitLoaded());

        QSignalSpy asked(f->model.get(), &ShareModel::requestPasswordForEmailSharee);
        const auto sharee = ShareePtr::create(QStringLiteral("c@example.org"), QStringLiteral("c@example.org"), Sharee::Email);
        f->model->createNewUserGroupShare(sharee);
        // Checked without waiting: the rule is known from the capabilities, so the question comes
        // within the call and before any request.
        QCOMPARE(asked.count(), 1);
        // The signal carries the same sharee object, so the page can use it for the next attempt
        // with a password.
        QCOMPARE(asked.constFirst().constFirst().value<ShareePtr>(), sharee);
        QCOMPARE(f->requestCount("POST", sharesApi), 0);
    }

    void failuresAreReported_data()
    {
        // Qt Test fills the table before init has run, so the fixture does not exist yet. The path
        // column therefore holds a keyword that the test turns into an address.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        // When the properties request fails, the code is Qt's number for the network error and not
        // the HTTP status 500.
        QTest::newRow("properties: server error") << QByteArray("PROPFIND") << QStringLiteral("dav") << 500 << QByteArray() << int(QNetworkReply::InternalServerError);
        // The request itself succeeded, so the code is the HTTP status, 200, although the content
        // is no JSON.
        QTest::newRow("share list: not JSON") << QByteArray("GET") << QStringLiteral("shares") << 200 << QByteArray("<html>oops</html>") << 200;
        // The HTTP status is 200 here too, but the envelope carries a failure of its own, and that
        // number, 997, is the one reported.
        QTest::newRow("share list: OCS failure") << QByteArray("GET") << QStringLiteral("shares") << 200
                                                 << QByteArray(R"({"ocs":{"meta":{"statuscode":997,"message":"Unauthorised"},"data":[]}})") << 997;
    }
    void failuresAreReported()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);

        const QString faultPath = path == QLatin1String("dav") ? f->server.davPrefix() + QStringLiteral("Photos") : sharesApi;
        // Set before binding, so that already the first request of this kind meets it.
        f->server.addFault(ServerFault::status(status, body).onPrefix(method, faultPath));
        QSignalSpy errors(f->model.get(), &ShareModel::serverError);
        f->bind(QStringLiteral("Photos"));
        QVERIFY(f->waitLoaded());
        // The error may have arrived while waitLoaded was running. In that case a wait for another
        // one would time out.
        QVERIFY(!errors.isEmpty() || errors.wait());
        if (code >= 0)
            QCOMPARE(errors.constFirst().constFirst().toInt(), code);
        // A failed properties request leaves no internal link; the placeholder stays useful.
        QVERIFY(!f->rows().contains(QStringLiteral("-2 Internal link")) || path != QLatin1String("dav"));
    }
};

VYN_TEST_CLASS(TestShareModel)
#include "testsharemodel.moc"
