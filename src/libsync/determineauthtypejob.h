#pragma once

#include "abstractnetworkjob.h"

namespace Vyn {

/**
 * Finds how the server wants the user to sign in: an unauthenticated PROPFIND of the WebDAV
 * root tells whether it takes Basic authentication, a look at "index.php/login/v2" whether it
 * offers the browser login flow (preferred). Ends with exactly one authType; NoAuthType when
 * the server could not be asked.
 */
class DetermineAuthTypeJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum AuthType { NoAuthType = 0, Basic = 1, LoginFlowV2 = 2 };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(const AccountPtr &account, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void authType(Vyn::DetermineAuthTypeJob::AuthType type);

protected:
    bool finished() override;

private:
    enum class Step { Propfind, LoginFlow };
    Step _step = Step::Propfind;
    bool _basicOffered = false;
};

} // namespace Vyn
