#pragma once

#include "ocsjob.h"

namespace Vyn {

/// The search for recipients of a share ("ocs/v2.php/apps/files_sharing/api/v1/sharees").
class OcsShareeJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareeJob(const AccountPtr &account);

    /// Searches people, groups and other recipients matching @p search for an item of
    /// @p itemType ("file" or "folder"); @p lookup asks the global lookup too. Starts the job.
    void getSharees(const QString &search, const QString &itemType, int page = 1, int perPage = 50, bool lookup = false);

Q_SIGNALS:
    void shareeJobFinished(const QJsonDocument &reply);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply);
};

} // namespace Vyn
