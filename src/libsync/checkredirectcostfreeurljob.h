#pragma once

#include "abstractnetworkjob.h"

namespace Vyn {

/**
 * Asks the server's cheapest page ("index.php/204" below the account URL) without following
 * redirects, to learn whether the account URL is redirected. Ends with jobFinished (the HTTP
 * status; 301-307 means a redirect, 0 no answer) or timeout.
 */
class CheckRedirectCostFreeUrlJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void jobFinished(int statusCode);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
};

} // namespace Vyn
