#include "refusedreply.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcRefusedReply, "holvane.sync.refusedreply", QtInfoMsg)

namespace {
/// Set on a reply whose request was not sent because of an unsafe header.
constexpr char headerRefusedProperty[] = "holvaneHeaderRefused";

bool holdsControlCharacter(const QByteArray &text, bool tabAllowed)
{
    return std::any_of(text.cbegin(), text.cend(), [tabAllowed](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && !(tabAllowed && byte == '\t')) || byte == 0x7f;
    });
}
} // namespace

RefusedReply::RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, const QByteArray &header,
                           QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    open(QIODevice::ReadOnly);
    markRefused(this);
    const QString text = refusalText(header);
    qCWarning(lcRefusedReply) << "Not sending a request to" << request.url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                              << "whose header" << header << "holds a control character";
    // Like any reply, it ends from the event loop, never inside the call that sent it.
    QTimer::singleShot(0, this, [this, text] {
        setError(ProtocolInvalidOperationError, text);
        Q_EMIT errorOccurred(ProtocolInvalidOperationError);
        setFinished(true);
        Q_EMIT finished();
    });
}

QByteArray RefusedReply::unsafeHeader(const QNetworkRequest &request)
{
    const QList<QByteArray> names = request.rawHeaderList();
    for (const QByteArray &name : names) {
        if (holdsControlCharacter(name, false) || holdsControlCharacter(request.rawHeader(name), true))
            return name;
    }
    return {};
}

QString RefusedReply::refusalText(const QByteArray &header)
{
    // What the value holds is not shown: it is not the client's.
    return tr("The request was not sent: the value of its header \"%1\" holds a control character")
        .arg(QString::fromLatin1(header.toPercentEncoding(" -_.~")));
}

void RefusedReply::markRefused(QNetworkReply *reply)
{
    reply->setProperty(headerRefusedProperty, true);
}

bool RefusedReply::wasRefused(const QNetworkReply *reply)
{
    return reply && reply->property(headerRefusedProperty).toBool();
}

qint64 RefusedReply::readData(char *, qint64)
{
    return -1;
}

} // namespace Vyn
