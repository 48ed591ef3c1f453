#include "networkerrortext.h"

#include "csync/utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcNetworkErrorText, "holvane.sync.networkerrortext", QtInfoMsg)

/// Set on a reply aborted because of where it was redirected.
constexpr char redirectRefusedProperty[] = "holvaneRedirectRefused";
/// Set on a reply once bytes of its request body went out.
constexpr char bodyBeganProperty[] = "holvaneBodyBegan";
/// Set on a reply aborted because its answer was larger than it may be: the limit in bytes.
constexpr char answerLimitProperty[] = "holvaneAnswerTooLarge";
} // namespace

QString NetworkErrorText::timedOut()
{
    return tr("Connection timed out");
}

QString NetworkErrorText::redirectRefused()
{
    return tr("The server redirected the request to an address it may not go to");
}

QString NetworkErrorText::connectionClosed(const QNetworkReply *reply)
{
    switch (reply->operation()) {
    case QNetworkAccessManager::GetOperation:
        return tr("The connection closed before the whole file arrived.");
    case QNetworkAccessManager::PutOperation:
        return tr("The connection closed before the upload was complete.");
    default:
        return tr("The connection closed before the server's whole answer arrived.");
    }
}

QString NetworkErrorText::ofReply(const QNetworkReply *reply)
{
    if (answerTooLarge(reply)) {
        return tr("The server's answer is larger than %1, more than the client reads")
            .arg(Utility::octetsToString(reply->property(answerLimitProperty).toLongLong()));
    }
    switch (reply->error()) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        if (reply->property(redirectRefusedProperty).toBool())
            return redirectRefused();
        return timedOut();
    case QNetworkReply::RemoteHostClosedError:
        return connectionClosed(reply);
    case QNetworkReply::UnknownNetworkError:
        // A connection that was there (an answer began, or the body began to go) and broke,
        // which Qt's layer sometimes reports without a reason.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 0
            || reply->property(bodyBeganProperty).toBool()) {
            qCWarning(lcNetworkErrorText) << reply->url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                                          << "broke off:" << reply->errorString();
            return connectionClosed(reply);
        }
        return reply->errorString();
    default:
        return reply->errorString();
    }
}

void NetworkErrorText::watchBody(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [reply](qint64 sent, qint64) {
        if (sent > 0 && !reply->property(bodyBeganProperty).toBool())
            reply->setProperty(bodyBeganProperty, true);
    });
}

void NetworkErrorText::refuseRedirect(QNetworkReply *reply)
{
    reply->setProperty(redirectRefusedProperty, true);
    reply->abort();
}

void NetworkErrorText::limitAnswer(QNetworkReply *reply, qint64 maxBytes)
{
    // What the answer announces, and what of it is held unread: a reply keeps all of it until it
    // is read, and it is read when it is whole. Both are looked at before the reply can end.
    const auto refuseBeyond = [reply, maxBytes](qint64 size) {
        if (size <= maxBytes || answerTooLarge(reply))
            return;
        qCWarning(lcNetworkErrorText) << "The answer of" << reply->url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                                      << "is larger than" << maxBytes << "bytes:" << size;
        reply->setProperty(answerLimitProperty, maxBytes);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [reply, refuseBeyond] { refuseBeyond(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()); });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, refuseBeyond] { refuseBeyond(reply->bytesAvailable()); });
}

bool NetworkErrorText::answerTooLarge(const QNetworkReply *reply)
{
    return reply->property(answerLimitProperty).isValid();
}

} // namespace Vyn
