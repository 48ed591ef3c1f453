#pragma once

#include <QCborArray>
#include <QHash>
#include <QList>
#include <QString>

namespace Vyn::Platform {

/**
 * A protocol's method table: for every message its argument types and, when it has a reply
 * block, the types of the reply's arguments. Both ends check every message against it; a message
 * that is not in the table, or whose arguments differ in number or type, is refused.
 */
class XpcInterface
{
public:
    /// Objects (every type but UInt64 and Bool) may also be null; Int64 is a number object.
    enum class Type { String, StringList, StringMap, MapList, UInt64, Int64, Int64List, Bool, Endpoint, Error };

    struct Method
    {
        QList<Type> arguments;
        bool hasReply = false;
        QList<Type> replyArguments;
    };

    XpcInterface() = default;
    XpcInterface(const QString &name, const QHash<QString, Method> &methods);

    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] bool isEmpty() const { return _methods.isEmpty(); }
    [[nodiscard]] bool hasMethod(const QString &selector) const { return _methods.contains(selector); }

    /// Why a call of @p selector with @p arguments, with or without a reply block, does not fit
    /// the table; empty when it fits.
    [[nodiscard]] QString checkCall(const QString &selector, const QCborArray &arguments, bool withReply) const;
    /// Why @p arguments do not fit the reply block of @p selector; empty when they fit.
    [[nodiscard]] QString checkReply(const QString &selector, const QCborArray &arguments) const;

    /// A copy in which the reply of @p selector takes @p replyArguments instead.
    [[nodiscard]] XpcInterface withReplyArguments(const QString &selector, const QList<Type> &replyArguments) const;

    [[nodiscard]] static bool matches(Type type, const QCborValue &value);

private:
    QString _name;
    QHash<QString, Method> _methods;
};

} // namespace Vyn::Platform
