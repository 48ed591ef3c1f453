#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QImage;
class QJsonDocument;

namespace Vyn {

class AccountState;
class JsonApiJob;

/**
 * Keeps the signed-in user's record of one account current: checks that the server
 * authenticated the account's own user, copies the user id and display name into the account,
 * reports the quota and, when asked, loads the avatar.
 *
 * While active it polls every 30 seconds (5 seconds after a network error) as long as the
 * account may be asked; a state change of the account re-evaluates. Inactive objects never ask.
 */
class UserInfo : public QObject
{
    Q_OBJECT
public:
    /// Time between two records taken over.
    static constexpr int defaultIntervalMsec = 30000;
    /// Time before a failed request is tried again.
    static constexpr int failIntervalMsec = 5000;
    /// Time-out of the record and avatar requests.
    static constexpr int requestTimeoutMsec = 20000;

    /// What the server's user record says: the user's id and display name (empty when it sends
    /// none), the bytes used and the quota (below 0 it is not shown).
    struct Record
    {
        QString id;
        QString displayName;
        qint64 quotaUsed = 0;
        qint64 quotaTotal = -1;
    };
    /// Reads the user record of the server's answer; a number out of range is unknown.
    [[nodiscard]] static Record readRecord(const QJsonDocument &json);

    UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent = nullptr);

    void setActive(bool active);
    [[nodiscard]] bool isActive() const { return _active; }

    /// Whether a request may be made now.
    [[nodiscard]] bool canGetInfo() const;

    /// The single-shot timer that calls slotFetchInfo(); read by tests.
    [[nodiscard]] const QTimer &restartTimer() const { return _jobRestartTimer; }

public Q_SLOTS:
    void slotFetchInfo();

Q_SIGNALS:
    void quotaUpdated(qint64 total, qint64 used);
    void fetchedLastInfo(Vyn::UserInfo *userInfo);

private Q_SLOTS:
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

private:
    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;

    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    QTimer _jobRestartTimer;
    QDateTime _lastInfoReceived;
    bool _active = false;
    QPointer<JsonApiJob> _job;
};

} // namespace Vyn
