#pragma once

#include "abstractnetworkjob.h"

namespace Vyn {

/**
 * Downloads an icon from a URL; starts itself. Credentials go along only when the URL is on the
 * account's own server. Ends with exactly one of jobFinished (the body) or error.
 */
class IconJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    IconJob(const AccountPtr &account, const QUrl &url, QObject *parent = nullptr);

Q_SIGNALS:
    void jobFinished(const QByteArray &iconData);
    void error(QNetworkReply::NetworkError errorType);

protected:
    bool finished() override;
};

} // namespace Vyn
