#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace Vyn {

/**
 * The reply to a request that the client does not send because a server could read it as more
 * than it is: a header whose value holds a control character (an ETag, a file id, a token or a
 * destination a server or a file gave) would end early and be followed by headers of the
 * server's choosing. Both network layers ask unsafeHeader() before they send: Qt's through
 * AccessManager, which answers with this reply, and libcurl's through CurlReply, which ends the
 * same way.
 *
 * The request fails with ProtocolInvalidOperationError and a text naming the header, from the
 * event loop, without an HTTP status; wasRefused() tells it from a failure of the server.
 */
class RefusedReply : public QNetworkReply
{
    Q_OBJECT
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, const QByteArray &header,
                 QObject *parent = nullptr);

    /// The name of the first header of @p request whose name or value holds a control character
    /// (but for a tab in a value); empty when the request may go as it is.
    [[nodiscard]] static QByteArray unsafeHeader(const QNetworkRequest &request);
    /// The error text of a request that was not sent because of @p header.
    [[nodiscard]] static QString refusalText(const QByteArray &header);
    /// Marks @p reply as one whose request was not sent because of an unsafe header.
    static void markRefused(QNetworkReply *reply);
    [[nodiscard]] static bool wasRefused(const QNetworkReply *reply);

    void abort() override { }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
};

} // namespace Vyn
