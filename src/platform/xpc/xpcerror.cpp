/*
 * Writes an error as a three-entry CBOR map, or as CBOR null when it stands for success, and reads
 * it back.
 */
#include "xpcerror.h"

#include <QCborMap>

namespace Vyn::Platform {

QCborValue XpcError::toCbor() const
{
    if (isNull())
        return QCborValue(QCborValue::Null);
    return QCborMap{{QStringLiteral("domain"), domain}, {QStringLiteral("code"), code},
        {QStringLiteral("description"), description}};
}

bool XpcError::isError(const QCborValue &value)
{
    if (!value.isMap())
        return false;
    const QCborMap map = value.toMap();
    return map.size() == 3 && map.value(QStringLiteral("domain")).isString() && map.value(QStringLiteral("code")).isInteger()
        && map.value(QStringLiteral("description")).isString();
}

XpcError XpcError::fromCbor(const QCborValue &value)
{
    // CBOR null is no map, so it fails isError() and comes back as the default error, whose empty
    // domain makes it null again. A malformed value ends the same way.
    if (!isError(value))
        return {};
    const QCborMap map = value.toMap();
    return {map.value(QStringLiteral("domain")).toString(), map.value(QStringLiteral("code")).toInteger(),
        map.value(QStringLiteral("description")).toString()};
}

} // namespace Vyn::Platform
