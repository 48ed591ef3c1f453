#pragma once

#include "davproperties.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace Vyn::WebDav {

/// One entry of a multistatus answer, with the properties the server found.
struct Response
{
    QString href; ///< decoded path, as sent (a trailing "/" for collections is kept)
    QVariantMap properties; ///< by local name
    bool isCollection = false;
};

/// The most bytes of a listing (a multistatus answer) the client reads: past it the request is
/// aborted and fails saying so. A listing takes several times its size in memory once read.
[[nodiscard]] qint64 maxListingSize();
/// For tests.
void setMaxListingSize(qint64 bytes);

/// A PROPFIND body asking for these properties ("name" for DAV:, else "namespace URI:name");
/// an empty list asks for all properties.
QByteArray propfindBody(const QList<QByteArray> &properties);

/// Parses a 207 multistatus body; false when it is not one, or when it cannot be read (also when
/// its elements nest too deep), with the reason in @p error when given.
[[nodiscard]] bool parseMultiStatus(const QByteArray &xml, QList<Response> *responses, QString *error = nullptr);

/// A path without its trailing "/" (the root "/" stays).
QString withoutTrailingSlash(const QString &path);

/// A server folder as a sync run addresses it: one leading "/", no trailing "/", the root empty.
QString syncFolderPath(const QString &remotePath);

} // namespace Vyn::WebDav
