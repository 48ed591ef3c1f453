#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace Vyn {

class SocketListener;

/**
 * One request of the asynchronous form of the socket API ("ASYNC_" commands): it is answered
 * exactly once, by resolve() or reject(), with a line that carries its id.
 */
class SocketApiJob : public QObject
{
    Q_OBJECT
public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments);

    /// "RESOLVE|" id "|" @p response.
    void resolve(const QString &response = QString());
    /// As resolve(), with the object as compact JSON text: an indented one would span several lines.
    void resolve(const QJsonObject &response);
    /// "REJECT|" id "|" @p response.
    void reject(const QString &response);

    [[nodiscard]] const QJsonObject &arguments() const { return _arguments; }

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

} // namespace Vyn
