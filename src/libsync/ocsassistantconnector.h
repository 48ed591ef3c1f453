#pragma once

#include "accountfwd.h"

#include <QJsonDocument>
#include <QObject>
#include <QStringList>

namespace Vyn {

/**
 * Talks to the server's assistant (task processing): lists task types, schedules a task, lists
 * tasks of a type and deletes one. Each operation ends with its own signal on success (status
 * 200-299) or with requestError on failure.
 */
class OcsAssistantConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsAssistantConnector(const AccountPtr &account, QObject *parent = nullptr);

    void fetchTaskTypes();
    void scheduleTask(const QString &input, const QString &taskType, const QStringList &history, const QString &appId,
                      const QString &customId);
    void fetchTasks(const QString &taskType);
    void deleteTask(qint64 taskId);

Q_SIGNALS:
    void taskTypesFetched(const QJsonDocument &json, int statusCode);
    void taskScheduled(const QJsonDocument &json, int statusCode);
    void tasksFetched(const QJsonDocument &json, int statusCode);
    void taskDeleted(int statusCode);
    void requestError(const QString &path, int statusCode);

private:
    AccountPtr _account;
};

} // namespace Vyn
