#pragma once

#include "abstractnetworkjob.h"

#include <QUrlQuery>

namespace Vyn {

/**
 * A request to the server's OCS API. The path is relative to the account URL (with or without
 * a leading "/"), or an absolute URL. Parameters go into the query for GET and DELETE and into a
 * form body for POST and PUT, unless a body is set. Ends with resultReceived.
 */
class SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum class Verb { Get = 0, Post = 1, Put = 2, Delete = 3 };
    Q_ENUM(Verb)

    explicit SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /// "GET", "POST", "PUT", "DELETE" in any letter case; any other text gives Get.
    static Verb stringToVerb(const QString &verb);
    static QByteArray verbToString(Verb verb);

    void setVerb(Verb verb) { _verb = verb; }
    Verb verb() const { return _verb; }

    /// Adds items; repeated calls add more.
    void addQueryParams(const QUrlQuery &params);
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);
    /// Sends this body (and content type) instead of the parameters.
    void setBody(const QByteArray &body, const QByteArray &contentType);

    void start() override;

Q_SIGNALS:
    /// Exactly once: the HTTP status, or 0 when no answer arrived.
    void resultReceived(int statusCode);

protected:
    bool finished() override;
    /// Query items the job adds itself (JsonApiJob asks for JSON).
    virtual QUrlQuery extraQueryItems() const { return {}; }

private:
    Verb _verb = Verb::Get;
    QUrlQuery _params;
    QNetworkRequest _request;
    QByteArray _body;
    QByteArray _contentType;
    bool _hasBody = false;
};

} // namespace Vyn
