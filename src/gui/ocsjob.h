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
 * ends with exactly one of jobFinished (the status is one of the accepted codes: 100, 200, 304
 * and those a subclass adds) and ocsError. GET sends the parameters in the query, POST and PUT
 * as a form body, other verbs not at all; "format=json" always ends the query.
 *
 * A body that is no JSON counts as success only for a 304 answer (which has none): any other
 * such answer, an answer without OCS status and one larger than maxReplySize are errors, with a
 * message that says what went wrong when the server gave none. The job deletes itself after
 * reporting. Parameter values and reply bodies are never logged: they carry passwords and
 * share tokens.
 */
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// The largest answer read; a longer one is broken off and reported as an error.
    static constexpr qint64 maxReplySize = 8 * 1024 * 1024;

    explicit OcsJob(const AccountPtr &account);

    void setVerb(const QByteArray &verb) { _verb = verb; }
    /// Inserts the parameter or replaces its value.
    void addParam(const QString &name, const QString &value);
    /// The stored value of a parameter, empty when it is not set.
    [[nodiscard]] QString getParamValue(const QString &name) const { return _params.value(name); }
    /// Adds a status code that counts as success.
    void addPassStatusCode(int code) { _passStatusCodes.append(code); }
    /// Appends "/" and the segment to the path (a share id, say).
    void appendPath(const QString &segment);
    /// Sets a raw header on the request (an empty value is sent as it is).
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

    /// The OCS status code of a reply ("ocs"/"meta"/"statuscode", 0 when absent or not a
    /// number) and, in @p message, its message.
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void ocsError(int statusCode, const QString &message);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;
    void newReplyHook(QNetworkReply *reply) override;

private:
    /// The verb, the request URL without query and the parameter names (never their values).
    QString describeRequest() const;
    /// What the log may say of an answer: its size and type, never its content.
    QString describeReply(qsizetype bodySize) const;

    QByteArray _verb;
    QHash<QString, QString> _params;
    QList<int> _passStatusCodes{100, 200, 304};
    QNetworkRequest _request;
    QBuffer *_body = nullptr;
    bool _replyTooLarge = false;
};

} // namespace Vyn
