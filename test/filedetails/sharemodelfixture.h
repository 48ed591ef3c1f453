#pragma once

// Header only: it needs the client's GUI library, which the fixture library itself does not link.

#include "folderfixture.h"
#include "sharingfixture.h"

#include "filedetails/sharemodel.h"

#include <QAbstractItemModelTester>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace Vyn::Test {

/**
 * The sharing fixture's account (connected, with the server's sharing capabilities) and a sync
 * folder "/" of it that holds the served tree: what the file-details classes look a local path
 * up in.
 */
class SyncedSharingFixture : public SharingFixture
{
public:
    [[nodiscard]] bool start()
    {
        FolderMan::resetInstance();
        if (!SharingFixture::start() || !dir.isValid())
            return false;
        server.setDavUser(login.user);
        setCapabilities(sharing()->capability());
        state = ScriptedAccountState::connected(account);
        folder = addFolder(makeDefinition(dir, QStringLiteral("share"), QStringLiteral("share")), state.data());
        return folder != nullptr;
    }

    ~SyncedSharingFixture() { FolderMan::resetInstance(); }

    /// The account's "files_sharing" capabilities (valid capabilities need at least one).
    void setCapabilities(const QJsonObject &filesSharing)
    {
        account->setCapabilities({{QStringLiteral("files_sharing"), filesSharing.toVariantMap()}});
    }

    /// The local path of @p relativePath in the sync folder.
    [[nodiscard]] QString localPath(const QString &relativePath) const { return folder->cleanPath() + QLatin1Char('/') + relativePath; }

    /// The number of requests the server saw with this verb whose path starts with @p pathPrefix.
    [[nodiscard]] int requestCount(const QByteArray &method, const QString &pathPrefix) const
    {
        int count = 0;
        for (const HttpRequest &request : server.requests()) {
            if (request.method == method && request.path.startsWith(pathPrefix))
                ++count;
        }
        return count;
    }

    QTemporaryDir dir;
    ScriptedAccountState::Ptr state;
    Folder *folder = nullptr;
};

/**
 * A ShareModel of the synced sharing fixture, watched by QAbstractItemModelTester.
 *
 *     ShareModelFixture f;
 *     QVERIFY(f.start());
 *     f.bind(QStringLiteral("Documents/a.txt"));
 *     QVERIFY(f.waitLoaded());
 *     QCOMPARE(f.rows(), QStringList({"-1 Link share", "-2 Internal link"}));
 */
class ShareModelFixture : public SyncedSharingFixture
{
public:
    [[nodiscard]] bool start()
    {
        if (!SyncedSharingFixture::start())
            return false;
        model = std::make_unique<ShareModel>();
        tester = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        return true;
    }

    ~ShareModelFixture()
    {
        tester.reset();
        model.reset();
    }

    /// Binds the model to the account and the item, as the sharing page does.
    void bind(const QString &relativePath)
    {
        model->setAccountState(state.data());
        model->setLocalPath(localPath(relativePath));
    }

    /// Waits until the item's properties and its share list have come (or failed).
    [[nodiscard]] bool waitLoaded() const
    {
        return QTest::qWaitFor([this] { return model->hasInitialShareFetchCompleted() && !model->fetchOngoing(); }, 10000);
    }

    /// Waits until the model has @p count rows.
    [[nodiscard]] bool waitRows(int count) const
    {
        return QTest::qWaitFor([this, count] { return model->rowCount() == count; }, 10000);
    }

    /// Each row as "type display text", in the model's order.
    [[nodiscard]] QStringList rows(const QAbstractItemModel *of = nullptr) const
    {
        const QAbstractItemModel *shown = of ? of : model.get();
        QStringList result;
        for (int row = 0; row < shown->rowCount(); ++row) {
            const QModelIndex index = shown->index(row, 0);
            result.append(QStringLiteral("%1 %2").arg(index.data(ShareModel::ShareTypeRole).toInt()).arg(index.data(Qt::DisplayRole).toString()));
        }
        return result;
    }

    /// The share of the row whose display text is @p display; null when there is none.
    [[nodiscard]] SharePtr shareShown(const QString &display) const
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(Qt::DisplayRole).toString() == display)
                return index.data(ShareModel::ShareRole).value<SharePtr>();
        }
        return {};
    }

    /// The model index of the row whose display text is @p display.
    [[nodiscard]] QModelIndex rowShown(const QString &display) const
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data(Qt::DisplayRole).toString() == display)
                return model->index(row, 0);
        }
        return {};
    }

    /// A share of the user's item @p path with @p fields over the usual ones (user share to Bob).
    QString addShare(const QString &path, const QJsonObject &fields = {})
    {
        QJsonObject share{{QStringLiteral("share_type"), 0},
                          {QStringLiteral("uid_owner"), login.user},
                          {QStringLiteral("displayname_owner"), login.user},
                          {QStringLiteral("uid_file_owner"), login.user},
                          {QStringLiteral("path"), path},
                          {QStringLiteral("file_target"), path},
                          {QStringLiteral("permissions"), 19},
                          {QStringLiteral("share_with"), QStringLiteral("bob")},
                          {QStringLiteral("share_with_displayname"), QStringLiteral("Bob")}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            share.insert(it.key(), it.value());
        return sharing()->addShare(share);
    }

    std::unique_ptr<ShareModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace Vyn::Test
