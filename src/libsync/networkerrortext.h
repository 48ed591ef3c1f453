#pragma once

#include <QCoreApplication>
#include <QString>

class QNetworkReply;

namespace Vyn {

/**
 * The words for failures that the network layers word differently: a request that got no
 * answer in time reads the same whether the engine's own timer, Qt's transfer timeout or
 * libcurl gave up waiting, and a connection that closed part-way the same whether Qt said
 * "Connection closed" or libcurl counted the bytes it still waited for.
 */
class NetworkErrorText
{
    Q_DECLARE_TR_FUNCTIONS(NetworkErrorText)
public:
    /// What a request reads as when no answer came in time.
    [[nodiscard]] static QString timedOut();
    /// What a request reads as when the server redirected it where it may not go.
    [[nodiscard]] static QString redirectRefused();
    /**
     * What @p reply reads as when its connection closed before the transfer was through: a
     * download that did not arrive whole, an upload that did not get through, or an answer cut
     * short. The technical detail (address, bytes missing) belongs in the log.
     */
    [[nodiscard]] static QString connectionClosed(const QNetworkReply *reply);
    /**
     * The error text of a finished @p reply that its sender did not abort. Qt's layer ends a
     * request at its transfer timeout as if it had been aborted ("Operation canceled"): that
     * reads as the timeout it was, unless the reply was aborted through refuseRedirect(); a
     * connection closed part-way reads as connectionClosed(), also when Qt's layer found the
     * socket broken without a reason ("Unknown error") after the server's answer began or the
     * request's body began to go (see watchBody()). What the layer said goes to the log.
     */
    [[nodiscard]] static QString ofReply(const QNetworkReply *reply);
    /// Notes on @p reply when its request body begins to go, for ofReply().
    static void watchBody(QNetworkReply *reply);
    /// Aborts @p reply, which was redirected where it may not go; ofReply() then says so.
    static void refuseRedirect(QNetworkReply *reply);
    /**
     * Aborts @p reply as soon as its answer is announced, or held unread, larger than
     * @p maxBytes, instead of holding all of it; ofReply() then says so, and answerTooLarge()
     * tells it. For answers read whole once they are in: listings, JSON documents, images.
     */
    static void limitAnswer(QNetworkReply *reply, qint64 maxBytes);
    [[nodiscard]] static bool answerTooLarge(const QNetworkReply *reply);
};

} // namespace Vyn
