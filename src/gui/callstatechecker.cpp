/*
 * Polls the server for the state of one call and emits stopNotifying when polling has a final
 * answer or the time is up. Setting a token or an account state restarts everything through
 * reset(), which switches checking off and on again. Two timers then run side by side: a repeating
 * one starts a request per tick, and a one-shot one ends the whole watch. Each reply goes to
 * slotCallStateReceived(), which either stops both timers through setChecking(false) or leaves
 * them running, so that the next tick asks again.
 */
#include "callstatechecker.h"

#include "accountstate.h"
#include "libsync/account.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Vyn {

namespace {

Q_LOGGING_CATEGORY(lcCallStateChecker, "holvane.gui.callstatechecker", QtInfoMsg)

constexpr std::chrono::milliseconds callStatusCheckInterval(5000);
constexpr std::chrono::milliseconds callNotificationTimeout(60000);
// The major version sits above the two low bytes: 0x16 is 22, so a server version integer of
// 0x160000 or more counts as 22 or later.
constexpr int callServerVersion22 = 0x160000;

} // namespace

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
{
    setup();
}

void CallStateChecker::setup()
{
    _notificationTimer.setSingleShot(true);
    _notificationTimer.setInterval(callNotificationTimeout);
    connect(&_notificationTimer, &QTimer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);

    _statusCheckTimer.setInterval(callStatusCheckInterval);
    connect(&_statusCheckTimer, &QTimer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
}

void CallStateChecker::setStatusCheckInterval(std::chrono::milliseconds interval)
{
    _statusCheckTimer.setInterval(interval);
}

void CallStateChecker::setNotificationTimeout(std::chrono::milliseconds timeout)
{
    _notificationTimer.setInterval(timeout);
}

void CallStateChecker::setToken(const QString &token)
{
    // There is no test for an unchanged value: setting the same token again also restarts the
    // check and gives the call a full notification time.
    _token = token;
    Q_EMIT tokenChanged();
    reset();
}

AccountState *CallStateChecker::accountState() const
{
    return _accountState;
}

void CallStateChecker::setAccountState(AccountState *accountState)
{
    _accountState = accountState;
    Q_EMIT accountStateChanged();
    reset();
}

void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    // Stopping first forgets the pending job, so a request for the previous token or account can't
    // hold back the first check of the new one.
    setChecking(false);
    setChecking(true);
}

void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << _token;
        // Starting a running QTimer begins its interval anew. The first request goes out after one
        // interval, at 5 seconds by default, not at once.
        _notificationTimer.start();
        _statusCheckTimer.start();
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << _token;
        _statusCheckTimer.stop();
        _notificationTimer.stop();
        // The request goes on; its answer is still looked at.
        _statusJob.clear();
    }
    _isChecking = checking;
    Q_EMIT checkingChanged();
}

// A tick that finds the previous job still alive is dropped, not queued. If a job started at 5
// seconds lives until 17, the ticks at 10 and 15 do nothing and the one at 20 asks again.
void CallStateChecker::slotStatusCheckTimerElapsed()
{
    // One check at a time.
    if (_statusJob)
        return;
    startCallStateCheck();
}

void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:" << _token;
    setChecking(false);
    Q_EMIT stopNotifying();
}

bool CallStateChecker::isAccountServerVersion22OrLater() const
{
    if (!_accountState || !_accountState->account())
        return false;
    return _accountState->account()->serverVersionInt() >= callServerVersion22;
}

void CallStateChecker::startCallStateCheck()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    // These early returns leave the timers running, so an account that connects later is picked up
    // by a following tick.
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }

    qCInfo(lcCallStateChecker) << "Checking state of call with token: " << _token;
    const QString callApi = isAccountServerVersion22OrLater() ? QStringLiteral("api/v4/call/") : QStringLiteral("api/v1/call/");
    // For token "abc" on a version 22 server this gives "ocs/v2.php/apps/kolvet/api/v4/call/abc".
    const QString path = QStringLiteral("ocs/v2.php/apps/kolvet/") + callApi + _token;

    auto *job = new JsonApiJob(account, path, this);
    _statusJob = job;
    connect(job, &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    job->setVerb(SimpleApiJob::Verb::Get);
    job->start();
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200) {
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code: " << statusCode;
        return;
    }

    // A missing key or a value of another type yields an empty object or array here, so such a 200
    // reply takes the empty branch below.
    const QJsonArray participants = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    if (participants.isEmpty()) {
        qCInfo(lcCallStateChecker) << "Call has no participants and has therefore been abandoned.";
        Q_EMIT stopNotifying();
        setChecking(false);
        return;
    }

    // The key naming a participant depends on the same version test as the request path, so the
    // two must change together.
    const QString idKey = isAccountServerVersion22OrLater() ? QStringLiteral("actorId") : QStringLiteral("userId");
    const QString ownId = _accountState && _accountState->account() ? _accountState->account()->davUser() : QString();
    for (const QJsonValue &participant : participants) {
        if (participant.toObject().value(idKey).toString() == ownId) {
            qCInfo(lcCallStateChecker) << "Found own account ID in participants list, meaning call has been joined.";
            Q_EMIT stopNotifying();
            setChecking(false);
            return;
        }
    }
}

} // namespace Vyn
