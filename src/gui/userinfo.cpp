/*
 * Polls the server for the user's record and passes on the quota, the display name and, if wanted,
 * the avatar. slotAccountStateChanged() decides between fetching now, waiting out the interval and
 * stopping; slotFetchInfo() sends the request, and an accepted reply or a failure starts the
 * single-shot timer for the next one. _lastInfoReceived holds the time of the last accepted reply,
 * from which the next fetch after a state change is reckoned.
 */
#include "userinfo.h"

#include "accountstate.h"

#include "libsync/account.h"
#include "libsync/avatarjob.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/jsonapijob.h"
#include "csync/utility.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcUserInfo, "holvane.gui.userinfo", QtInfoMsg)

constexpr int userInfoAvatarSize = 128;
} // namespace

UserInfo::UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
{
    if (accountState) {
        connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    }
    connect(&_jobRestartTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
    _jobRestartTimer.setSingleShot(true);
}

void UserInfo::setActive(bool active)
{
    _active = active;
    // Activation may fetch at once and deactivation stops the timer, both through the same check.
    // A request already under way is not cancelled.
    slotAccountStateChanged();
}

bool UserInfo::canGetInfo() const
{
    if (!_accountState || !_active) {
        return false;
    }
    const AccountPtr account = _accountState->account();
    if (!account || account->isPublicShareLink()) {
        return false;
    }
    return (_accountState->isConnected() || _allowDisconnectedAccountState) && account->credentials() && account->credentials()->ready();
}

void UserInfo::slotAccountStateChanged()
{
    if (!canGetInfo()) {
        _jobRestartTimer.stop();
        return;
    }

    // With no reply accepted so far, the fetch is due at once. Otherwise only the remainder is
    // waited for: a reply 10000 ms old leaves defaultIntervalMsec - 10000, so frequent state
    // changes do not multiply requests.
    const auto elapsed = _lastInfoReceived.isNull() ? qint64(defaultIntervalMsec) : _lastInfoReceived.msecsTo(QDateTime::currentDateTime());
    if (_lastInfoReceived.isNull() || elapsed >= defaultIntervalMsec) {
        slotFetchInfo();
    } else {
        _jobRestartTimer.start(defaultIntervalMsec - int(elapsed));
    }
}

void UserInfo::slotRequestFailed()
{
    // The quota is reset without quotaUpdated. A later reply with a non-zero quota then differs
    // from the stored zeros and is announced, even if it equals the one before the failure.
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    _jobRestartTimer.start(failIntervalMsec);
}

void UserInfo::slotFetchInfo()
{
    if (!canGetInfo()) {
        return;
    }

    if (_job) {
        // The reply of the previous request is no longer wanted.
        _job->setParent(nullptr);
        // deleteLater() keeps the job alive until control returns to the event loop, so the
        // disconnect is what stops its reply or error from reaching this object.
        _job->disconnect(this);
        _job->deleteLater();
    }

    qCDebug(lcUserInfo) << "Fetching the user record of" << _accountState->account()->displayName();
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v1.php/cloud/user"), this);
    _job = job;
    job->setTimeout(requestTimeoutMsec);
    connect(job, &JsonApiJob::jsonReceived, this, &UserInfo::slotUpdateLastInfo);
    connect(job, &AbstractNetworkJob::networkError, this, &UserInfo::slotRequestFailed);
    job->start();
}

UserInfo::Record UserInfo::readRecord(const QJsonDocument &json)
{
    // A missing object on this path reads as an empty one, so id and display name come out empty,
    // and slotUpdateLastInfo() skips empty values.
    const auto data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    Record record;
    record.id = data.value(QLatin1String("id")).toString();
    record.displayName = data.value(QLatin1String("display-name")).toString();
    const auto quota = data.value(QLatin1String("quota")).toObject();
    // A number out of range is unknown: nothing used, and a total that is not shown (-1). Below
    // 0 the total has the meanings "not computed", "unknown" and "unlimited".
    record.quotaUsed = Utility::serverInteger(quota.value(QLatin1String("used")).toVariant(), 0, Utility::maxServerSize).value_or(0);
    record.quotaTotal = Utility::serverInteger(quota.value(QLatin1String("quota")).toVariant(), -3, Utility::maxServerSize).value_or(-1);
    return record;
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState) {
        return;
    }
    const AccountPtr account = _accountState->account();
    if (!account) {
        return;
    }

    const Record record = readRecord(json);
    const QString &user = record.id;
    if (!user.isEmpty()) {
        // Case is ignored, so a reply of "Admin" matches a stored "admin", and setDavUser() below
        // takes over the server's spelling. For another user the method returns before the quota
        // is stored and the timer restarted.
        if (user.compare(account->davUser(), Qt::CaseInsensitive) != 0) {
            qInfo() << "Authenticated with the wrong user! Please login with the account:" << account->prettyName();
            if (account->credentials()) {
                account->credentials()->askFromUser();
            }
            return;
        }
        account->setDavUser(user);
    }

    if (!record.displayName.isEmpty()) {
        account->setDavDisplayName(record.displayName);
    }

    if (_lastInfoReceived.isNull() || _lastQuotaUsedBytes != record.quotaUsed || _lastQuotaTotalBytes != record.quotaTotal) {
        _lastQuotaUsedBytes = record.quotaUsed;
        _lastQuotaTotalBytes = record.quotaTotal;
        Q_EMIT quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    _jobRestartTimer.start(defaultIntervalMsec);
    _lastInfoReceived = QDateTime::currentDateTime();

    // With an avatar wanted, fetchedLastInfo is left to slotAvatarImage(), so listeners hear of
    // the record after the picture has been set.
    if (_fetchAvatarImage && !account->isPublicShareLink()) {
        auto *job = new AvatarJob(account, account->davUser(), userInfoAvatarSize, this);
        job->setTimeout(requestTimeoutMsec);
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        Q_EMIT fetchedLastInfo(this);
    }
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    // The account may have gone while the avatar was loading; the signal is sent all the same.
    if (_accountState && _accountState->account()) {
        _accountState->account()->setAvatar(img);
    }
    Q_EMIT fetchedLastInfo(this);
}

} // namespace Vyn
