#pragma once

#include "abstractnetworkjob.h"

#include <QVariantMap>

namespace Vyn {

/**
 * Reads properties of one item (PROPFIND, depth 0). The path is relative to the account's
 * WebDAV root ("/" for the root). Ends with exactly one of result (the item exists) or
 * finishedWithError (also for a time-out or a redirect that was not followed).
 *
 * Values by local name: text; "fileid" as bytes; "size", "getcontentlength" and the quota
 * properties as 64-bit integers; "tags" as a list of texts; "system-tags" as a list of maps
 * holding "tag" and the element's attributes.
 */
class PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit PropfindJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /// Plain names for standard WebDAV properties, else "namespace URI:local name": the form
    /// the DavProperty constants convert to.
    void setProperties(const QList<QByteArray> &properties) { _properties = properties; }
    QList<QByteArray> properties() const { return _properties; }

    void start() override;

Q_SIGNALS:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply);

protected:
    bool finished() override;

private:
    QList<QByteArray> _properties;
};

} // namespace Vyn
