/*
 * Compares calls and replies with a protocol's table. checkCall() and checkReply() look the
 * selector up, test the reply flag and hand the arguments to xpcCheckArguments(), which compares
 * their number and then each value through matches(). The result is a text naming the first thing
 * that does not fit, and an empty text means that all of it fits. Checks leave the table alone,
 * and withReplyArguments() changes a copy.
 */
#include "xpcinterface.h"

#include "xpcendpoint.h"
#include "xpcerror.h"

#include <QCborMap>

#include <algorithm>

namespace Vyn::Platform {

namespace {
bool xpcIsStringList(const QCborValue &value)
{
    const QCborArray array = value.toArray();
    // An empty list passes, since all_of() holds for no entries. A null entry fails, because
    // matches() allows null only for a whole argument.
    return std::all_of(array.cbegin(), array.cend(), [](const QCborValue &entry) { return entry.isString(); });
}

bool xpcIsStringMap(const QCborValue &value)
{
    const QCborMap map = value.toMap();
    return std::all_of(map.cbegin(), map.cend(), [](const auto &entry) { return entry.first.isString() && entry.second.isString(); });
}

QString xpcCheckArguments(const QString &what, const QList<XpcInterface::Type> &types, const QCborArray &arguments)
{
    // Has to come first, since the loop below uses one index for both lists.
    if (arguments.size() != types.size())
        return QStringLiteral("%1 takes %2 argument(s), not %3").arg(what).arg(types.size()).arg(arguments.size());
    for (qsizetype i = 0; i < types.size(); ++i) {
        if (!XpcInterface::matches(types.at(i), arguments.at(i)))
            return QStringLiteral("argument %1 of %2 has the wrong type").arg(i + 1).arg(what);
    }
    return {};
}
} // namespace

XpcInterface::XpcInterface(const QString &name, const QHash<QString, Method> &methods)
    : _name(name)
    , _methods(methods)
{
}

bool XpcInterface::matches(Type type, const QCborValue &value)
{
    // Settled before the switch, so the cases below meet no null: it fits String or Endpoint, but
    // not UInt64 or Bool.
    if (value.isNull())
        return type != Type::UInt64 && type != Type::Bool;
    switch (type) {
    case Type::String:
        return value.isString();
    case Type::StringList:
        // The type is tested before the entries, because toArray() gives an empty array for any
        // other type and an empty array would pass.
        return value.isArray() && xpcIsStringList(value);
    case Type::StringMap:
        return value.isMap() && xpcIsStringMap(value);
    case Type::MapList: {
        if (!value.isArray())
            return false;
        const QCborArray array = value.toArray();
        return std::all_of(array.cbegin(), array.cend(), [](const QCborValue &entry) { return entry.isMap() && xpcIsStringMap(entry); });
    }
    case Type::UInt64:
        // Qt holds a CBOR integer as a qint64, so 0 to 2^63-1 pass and -1 does not. A larger
        // number is decoded as a double and fails isInteger().
        return value.isInteger() && value.toInteger() >= 0;
    case Type::Int64:
        return value.isInteger();
    case Type::Int64List: {
        if (!value.isArray())
            return false;
        const QCborArray array = value.toArray();
        return std::all_of(array.cbegin(), array.cend(), [](const QCborValue &entry) { return entry.isInteger(); });
    }
    case Type::Bool:
        return value.isBool();
    case Type::Endpoint:
        return XpcEndpoint::isEndpoint(value);
    case Type::Error:
        return XpcError::isError(value);
    }
    return false;
}

QString XpcInterface::checkCall(const QString &selector, const QCborArray &arguments, bool withReply) const
{
    const auto method = _methods.constFind(selector);
    if (method == _methods.cend())
        return QStringLiteral("%1 has no message %2").arg(_name, selector);
    // The flag must agree in both directions: a missing reply block is answered with "needs", a
    // superfluous one with "takes no".
    if (method->hasReply != withReply)
        return QStringLiteral("%1 %2 a reply block").arg(selector, method->hasReply ? QStringLiteral("needs") : QStringLiteral("takes no"));
    return xpcCheckArguments(selector, method->arguments, arguments);
}

XpcInterface XpcInterface::withReplyArguments(const QString &selector, const QList<Type> &replyArguments) const
{
    XpcInterface copy = *this;
    // The non-const find() detaches the copy's hash, so the original table keeps its reply types.
    // An unknown selector yields an unchanged copy.
    if (const auto method = copy._methods.find(selector); method != copy._methods.end())
        method->replyArguments = replyArguments;
    return copy;
}

QString XpcInterface::checkReply(const QString &selector, const QCborArray &arguments) const
{
    const auto method = _methods.constFind(selector);
    // A method without a reply block is turned away here, since an empty list of replyArguments
    // would otherwise accept an empty reply.
    if (method == _methods.cend() || !method->hasReply)
        return QStringLiteral("%1 has no reply block for %2").arg(_name, selector);
    return xpcCheckArguments(QStringLiteral("the reply of %1").arg(selector), method->replyArguments, arguments);
}

} // namespace Vyn::Platform
