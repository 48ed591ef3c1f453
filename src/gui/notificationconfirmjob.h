#pragma once

#include "libsync/abstractnetworkjob.h"

#include <QByteArray>
#include <QUrl>

namespace Vyn {

/**
 * Carries out one action of a server notification: sends the action's verb to its URL as an OCS
 * request and reports the reply body with the OCS status code found in it (0 when none).
 */
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit NotificationConfirmJob(const AccountPtr &account, QObject *parent = nullptr);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);

    /// Sends the request; an invalid link sends nothing and reports nothing.
    void start() override;

    /// The OCS status code of an XML reply body; 0 for any other body.
    [[nodiscard]] static int statusCodeFromReply(const QString &body);

Q_SIGNALS:
    void jobFinished(const QString &reply, int replyCode);

private:
    bool finished() override;

    QByteArray _verb;
    QUrl _link;
};

} // namespace Vyn
