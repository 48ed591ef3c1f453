#pragma once

#include <QByteArray>
#include <QString>

namespace Vyn {

/**
 * An ETag in the one form that the client stores and compares: without a weak marker "W/" and
 * without the surrounding double quotes, so that "abc", W/"abc" and abc are the same ETag.
 *
 * Servers send an entity's ETag weak in one answer and strong in another (a PROPFIND of the
 * folder, the listing of its parent, the answer to an upload); every ETag that the client reads
 * goes through here before it is kept or compared.
 */
[[nodiscard]] inline QByteArray normalizedEtag(QByteArray etag)
{
    etag = etag.trimmed();
    if (etag.startsWith("W/"))
        etag.remove(0, 2);
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"'))
        etag = etag.mid(1, etag.size() - 2);
    return etag;
}

[[nodiscard]] inline QByteArray normalizedEtag(const QString &etag)
{
    return normalizedEtag(etag.toUtf8());
}

} // namespace Vyn
