#pragma once

#include "activity/activitylistmodel.h"

#include <QPointer>

namespace Vyn {

class JsonApiJob;

/**
 * The server activities of one local file: the account activity list narrowed to the file's
 * server id (read from the sync journal of the folder that holds it), fetched in one request,
 * newest first, up to the first activity older than 30 days, and without action buttons.
 *
 *     FileActivityListModel {
 *         accountState: root.accountState
 *         localPath: root.localPath
 *     }
 */
class FileActivityListModel : public ActivityListModel
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)

public:
    /// The server's activity filter: the activities of one object.
    static constexpr char filterPath[] = "ocs/v2.php/apps/activity/api/v2/activity/filter";

    explicit FileActivityListModel(QObject *parent = nullptr);

    [[nodiscard]] QString localPath() const { return _localPath; }
    /// The server's numeric id of the file; -1 until a load found its journal record.
    [[nodiscard]] int fileId() const { return _fileId; }

public Q_SLOTS:
    void setLocalPath(const QString &localPath);
    void load();

Q_SIGNALS:
    void localPathChanged();

protected Q_SLOTS:
    void startFetchJob() override;

private:
    void abandonFetch();

    int _fileId = -1;
    QString _localPath;
    QPointer<JsonApiJob> _job;
};

} // namespace Vyn
