#pragma once

#include "simpleapijob.h"

#include <QJsonDocument>

namespace Vyn {

/**
 * An OCS request whose answer is JSON ("format=json" is added). Ends with
 * etagResponseHeaderReceived followed by jsonReceived, also when the request failed or timed
 * out; networkError follows a failure.
 *
 * The status code handed out is the OCS status ("ocs"/"meta"/"statuscode") when the body has
 * one, else the HTTP status (0 when no answer arrived).
 */
class JsonApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /// The status code of a reply body as jsonReceived reports it.
    static int statusCodeFromBody(const QJsonDocument &json, int httpStatusCode);

Q_SIGNALS:
    void etagResponseHeaderReceived(const QByteArray &etag, int statusCode);
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
    QUrlQuery extraQueryItems() const override;
};

} // namespace Vyn
