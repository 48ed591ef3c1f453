#pragma once

#include "ocsjob.h"

namespace Vyn {

/// The server's list of navigation apps ("ocs/v2.php/core/navigation/apps").
class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsNavigationAppsJob(const AccountPtr &account);

    /// GET with absolute URLs; starts the job.
    void getNavigationApps();

Q_SIGNALS:
    void appsJobFinished(const QJsonDocument &reply, int statusCode);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply, int statusCode);
};

} // namespace Vyn
