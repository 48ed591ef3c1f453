#pragma once

#include "abstractnetworkjob.h"

#include <QJsonObject>

namespace Vyn {

/**
 * Looks for the server's status document ("status.php" below the account URL), following
 * redirects. Ends with exactly one of instanceFound (the URL the server was found at, without
 * "status.php", and the status object), instanceNotFound or timeout. Credential failures never
 * invalidate the account's credentials here.
 */
class CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckServerJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

    /// The "version" text of a status object.
    static QString version(const QJsonObject &info);
    /// The "versionstring" text of a status object, for display.
    static QString versionString(const QJsonObject &info);
    static bool installed(const QJsonObject &info);

Q_SIGNALS:
    void instanceFound(const QUrl &url, const QJsonObject &info);
    void instanceNotFound(QNetworkReply *reply);
    /// The request did not finish in time; carries the URL asked.
    void timeout(const QUrl &url);

protected:
    bool finished() override;
};

} // namespace Vyn
