/*
 * Asks the server whether one account is to be wiped and reports back once that has happened. A
 * reported app password starts the check; its reply either emits authorized() or asks for new
 * credentials. The answer to authorized() arrives in slotWipeDone(), which deletes the account,
 * and the manager's removal signal then leads to the confirmation request. Two facts must hold by
 * that time: the account is marked as wipe-requested and _dataWiped is true. Each kind of request
 * has at most one reply in flight, held in its own pointer.
 */
#include "remotewipe.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "libsync/account.h"

#include "csync/utility.h"
#include "libsync/abstractnetworkjob.h"
#include "libsync/networkerrortext.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcRemoteWipe, "holvane.gui.remotewipe", QtInfoMsg)

const auto checkPath = QStringLiteral("/index.php/core/wipe/check");
const auto successPath = QStringLiteral("/index.php/core/wipe/success");

/// The warning of a failed reply, or an empty text for a usable one.
QString replyProblem(QNetworkReply *reply, const QJsonParseError &parseError, const QJsonObject &json, const QString &endpoint)
{
    // The server's own error text is tried first, because a reply with an HTTP error status can
    // still carry a JSON body that says more than the network error does.
    const QString errorFromJson = json.value(QLatin1String("error")).toString();
    if (!errorFromJson.isEmpty()) {
        return QStringLiteral("Error returned from the server: <em>%1</em>").arg(errorFromJson.toHtmlEscaped());
    }
    if (reply->error() != QNetworkReply::NoError) {
        return QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>").arg(endpoint, reply->errorString().toHtmlEscaped());
    }
    if (parseError.error != QJsonParseError::NoError) {
        return QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>").arg(parseError.errorString());
    }
    return QStringLiteral("The reply from the server did not contain all expected fields");
}
} // namespace

RemoteWipe::RemoteWipe(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _networkManager(new QNetworkAccessManager(this))
{
    // The manager reports the removal of other accounts too; the slot filters for this one.
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &RemoteWipe::slotAccountRemoved);

    connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
    // One connection for every request: a certificate problem reaches the account's handler once.
    connect(_networkManager, &QNetworkAccessManager::sslErrors, _account.data(), &Account::slotHandleSslErrors);
}

RemoteWipe::~RemoteWipe() = default;

// Deleting the object would also delete its network manager and with it a confirmation still under
// way. In that case only the flag is set, and slotNotifyServerSuccessFinished() does the deletion.
void RemoteWipe::releaseWhenIdle()
{
    _releaseWhenIdle = true;
    if (!_networkReplySuccess) {
        deleteLater();
    }
}

QByteArray RemoteWipe::tokenBody(const QString &appPassword)
{
    // Every byte outside the unreserved set is escaped: a password with "+", "&", "=" or "%"
    // must reach the server as it is, not as a space, a second field or another character.
    return QByteArrayLiteral("token=") + QUrl::toPercentEncoding(appPassword);
}

QNetworkReply *RemoteWipe::post(const QString &endpoint)
{
    QNetworkRequest request(Utility::concatUrlPath(_account->url().toString(), endpoint));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->getOrCreateSslConfig());

    // The upload runs after this method has returned, so the body must live on the heap; it can
    // get its parent only once post() has created the reply.
    auto *body = new QBuffer;
    body->setData(tokenBody(_appPassword));
    auto *reply = _networkManager->post(request, body);
    body->setParent(reply); // released together with its reply
    NetworkErrorText::limitAnswer(reply, AbstractNetworkJob::defaultMaxAnswerSize);
    return reply;
}

// Compares account pointers and returns null once the account is no longer registered, which can
// happen while a check is on its way.
AccountState *RemoteWipe::findAccountState() const
{
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        if (state && state->account() == _account) {
            return state.data();
        }
    }
    return nullptr;
}

void RemoteWipe::startCheckJobWithAppPassword(const QString &appPassword)
{
    if (appPassword.isEmpty()) {
        qCDebug(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        return;
    }

    if (_networkReplyCheck) {
        // Only the latest check counts; the earlier one is dropped unread.
        _networkReplyCheck->disconnect(this);
        // abort() emits finished(). Without the disconnect before it, slotCheckJob() would run for
        // the dropped reply and treat it as the answer.
        _networkReplyCheck->abort();
        _networkReplyCheck->deleteLater();
    }

    // Kept beyond this check, because the later confirmation authenticates with the same password.
    _appPassword = appPassword;
    _networkReplyCheck = post(checkPath);
    connect(_networkReplyCheck.data(), &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

void RemoteWipe::slotCheckJob()
{
    QNetworkReply *reply = _networkReplyCheck;
    if (!reply) {
        return;
    }

    QJsonParseError parseError{};
    const auto json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();

    // Only an error-free, parsable reply whose "wipe" is the JSON value true starts a wipe. A
    // missing field, or a string such as "true", leaves this false, since toBool() converts no
    // other type.
    bool wipe = false;
    if (reply->error() != QNetworkReply::NoError || parseError.error != QJsonParseError::NoError) {
        qCWarning(lcRemoteWipe) << replyProblem(reply, parseError, json, QStringLiteral("token"));
    } else if (json.contains(QLatin1String("wipe"))) {
        wipe = json.value(QLatin1String("wipe")).toBool();
    }

    if (auto *accountState = findAccountState()) {
        if (wipe) {
            qCInfo(lcRemoteWipe) << "Starting remote wipe for" << _account->displayName();
            // Must be set before authorized() is emitted: a directly connected receiver may finish
            // the whole wipe inside that call, and slotAccountRemoved() ignores accounts without
            // this mark.
            _account->setRemoteWipeRequested(true);
            // Forgets the result of an earlier wipe, so that a removal before the new answer is
            // not reported as success.
            _dataWiped = false;
            Q_EMIT authorized(accountState);
        } else {
            accountState->handleInvalidCredentials();
        }
    } else {
        qCWarning(lcRemoteWipe) << "The account" << _account->displayName() << "is no longer registered";
    }

    _networkReplyCheck = nullptr;
    // This slot runs inside the reply's own finished() signal, so the reply may only be deleted
    // later.
    reply->deleteLater();
}

// Does not contact the server itself: deleting the account leads to slotAccountRemoved(), which
// sends the confirmation. If files remain or the state belongs to another account, the account
// stays and the server hears nothing.
void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    const bool isCurrentAccount = accountState && accountState->account() == _account;
    if (dataWiped && isCurrentAccount) {
        qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
        // Set before the deletion, because slotAccountRemoved() reads it when the removal is
        // signalled.
        _dataWiped = true;
        AccountManager::instance()->deleteAccount(accountState);
        AccountManager::instance()->save(true);
    } else {
        qCWarning(lcRemoteWipe).nospace() << "will not notify server about wipe success dataWiped=" << (dataWiped ? "true" : "false")
                                          << " isCurrentAccount=" << (isCurrentAccount ? "true" : "false");
    }
}

void RemoteWipe::slotAccountRemoved(AccountState *accountState)
{
    if (!accountState || accountState->account() != _account || !_account->isRemoteWipeRequested()) {
        return;
    }
    if (!_dataWiped) {
        // Removed (at shutdown, say) before the local data was gone: the wipe did not happen.
        qCWarning(lcRemoteWipe) << "Account" << _account->displayName() << "removed before its data was wiped; not notifying the server";
        return;
    }
    notifyServerSuccess();
}

// Works after the account has left the manager, because _account still holds it and _appPassword
// was kept from the check.
void RemoteWipe::notifyServerSuccess()
{
    qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << _account->displayName();
    if (_networkReplySuccess) {
        return; // already on its way
    }
    _networkReplySuccess = post(successPath);
    connect(_networkReplySuccess.data(), &QNetworkReply::finished, this, &RemoteWipe::slotNotifyServerSuccessFinished);
}

// A failed confirmation is only logged and not sent again. In either case the pointer is cleared,
// and a release that was postponed by releaseWhenIdle() is carried out.
void RemoteWipe::slotNotifyServerSuccessFinished()
{
    QNetworkReply *reply = _networkReplySuccess;
    if (!reply) {
        return;
    }

    QJsonParseError parseError{};
    const auto json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
    if (reply->error() != QNetworkReply::NoError || parseError.error != QJsonParseError::NoError) {
        QString problem = replyProblem(reply, parseError, json, QStringLiteral("success"));
        if (problem.endsWith(QLatin1String("expected fields"))) {
            problem.append(QLatin1Char('.'));
        }
        qCWarning(lcRemoteWipe) << problem;
    }

    _networkReplySuccess = nullptr;
    reply->deleteLater();
    if (_releaseWhenIdle) {
        deleteLater();
    }
}

} // namespace Vyn
