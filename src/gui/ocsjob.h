#pragma once

#include "libsync/abstractnetworkjob.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QNetworkRequest>
#include <QString>

class QBuffer;

namespace Vyn {

/**
 * The base of the program's own requests to the server's OCS interface.
 *
 * Turns a verb, a path relative to the account URL and named parameters into one request with
 * the headers the interface requires, asks for JSON, reads the OCS status out of the answer and
 * ends with exactly one of jobFinished (the status is one of the accepted codes: 100, 200, 304)
 * and ocsError. A body that is no JSON (the empty body of a 304 reply, say) is judged by its
 * HTTP status. The job deletes itself after reporting.
 */
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit OcsJob(const AccountPtr &account);

    void setVerb(const QByteArray &verb) { _verb = verb; }
    /// Inserts the parameter or replaces its value.
    void addParam(const QString &name, const QString &value);
    /// Sets a raw header on the request (an empty value is sent as it is).
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

    void start() override;

    /// The OCS status code of a reply ("ocs"/"meta"/"statuscode", 0 when absent) and its message.
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

Q_SIGNALS:
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void ocsError(int statusCode, const QString &message);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;

private:
    /// The verb, the request URL without query and the parameter names (never their values).
    QString describeRequest() const;

    QByteArray _verb;
    QHash<QString, QString> _params;
    QList<int> _passStatusCodes{100, 200, 304};
    QNetworkRequest _request;
    QBuffer *_body = nullptr;
};

} // namespace Vyn
