/*
 * Turns an endpoint into a two-entry CBOR map and back, with isEndpoint() as the gate that
 * fromCbor() passes before it reads either entry.
 */
#include "xpcendpoint.h"

#include <QCborMap>

namespace Vyn::Platform {

QCborValue XpcEndpoint::toCbor() const
{
    return QCborMap{{QStringLiteral("path"), socketPath}, {QStringLiteral("token"), token}};
}

bool XpcEndpoint::isEndpoint(const QCborValue &value)
{
    if (!value.isMap())
        return false;
    const QCborMap map = value.toMap();
    // An extra key is refused through the size; an empty path passes here, but the endpoint read
    // from it is not isValid().
    return map.size() == 2 && map.value(QStringLiteral("path")).isString() && map.value(QStringLiteral("token")).isByteArray();
}

XpcEndpoint XpcEndpoint::fromCbor(const QCborValue &value)
{
    if (!isEndpoint(value))
        return {};
    const QCborMap map = value.toMap();
    return {map.value(QStringLiteral("path")).toString(), map.value(QStringLiteral("token")).toByteArray()};
}

} // namespace Vyn::Platform
