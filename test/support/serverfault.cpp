/*
 * Builds fault descriptions, either from code or from a line of text, and tells whether one
 * applies to a request. The static functions start from a default fault, which matches any request
 * without limit, and set one action with its parameters. on(), onPrefix() and times() change a
 * copy and return it, so calls chain and the original stays as it was. parse() reaches the same
 * result through these functions: action first, then verb and path, then count. Nothing here
 * carries out a fault or counts down its matches.
 */
#include "serverfault.h"

#include <QStringList>

#include <limits>

namespace Vyn::Test {

namespace {
// The path a fault applies to, with a leading "/"; empty (or "*") for every path.
QString matchedPath(const QString &path)
{
    if (path.isEmpty() || path == QLatin1String("*")) {
        return QString();
    }
    // "remote.php" becomes "/remote.php", so a path given without the slash still compares equal
    // to a request path that has one.
    return path.startsWith(u'/') ? path : u'/' + path;
}

// Returns false in every case, so that a reader can report and leave in one statement; a null
// `error` drops the message.
bool fail(QString *error, const QString &message)
{
    if (error) {
        *error = message;
    }
    return false;
}

/// A count or a byte number: a whole number >= 0 (>= 1 when `positive`).
bool readNumber(const QString &text, bool positive, qint64 *value)
{
    // An empty or non-numeric text clears `ok`, so a missing argument is refused and not read as
    // 0.
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok && *value >= (positive ? 1 : 0);
}

/// Reads "ACTION[:ARG]" from `fields` into `fault` and removes what it used.
bool readAction(QStringList *fields, ServerFault *fault, QString *error)
{
    const QString action = fields->takeFirst();
    // Each call uses up a field, so the branches call it once and keep the text for the error
    // message. With no field left it gives an empty string.
    const auto argument = [&]() { return fields->isEmpty() ? QString() : fields->takeFirst(); };
    if (action == QLatin1String("status")) {
        qint64 code = 0;
        const QString text = argument();
        // The range is checked on the 64-bit value, before the cast to int could cut it down.
        if (!readNumber(text, true, &code) || code < 100 || code > 599) {
            return fail(error, QStringLiteral("\"status\" needs a status code, not \"%1\"").arg(text));
        }
        *fault = ServerFault::status(int(code));
    } else if (action == QLatin1String("unavailable")) {
        qint64 seconds = 0;
        const QString text = argument();
        if (!readNumber(text, false, &seconds)) {
            return fail(error, QStringLiteral("\"unavailable\" needs seconds, not \"%1\"").arg(text));
        }
        *fault = ServerFault::unavailable(std::chrono::seconds(seconds));
    } else if (action == QLatin1String("no-etag") || action == QLatin1String("no-etag-fileid")) {
        *fault = ServerFault::noETag(action == QLatin1String("no-etag-fileid"));
    } else if (action == QLatin1String("drop-reply") || action == QLatin1String("drop-request")
               || action == QLatin1String("stall-request")) {
        qint64 bytes = -1;
        const QString text = argument();
        // An empty argument skips readNumber(), which would refuse it, and leaves -1. A count
        // therefore needs the empty field before it: "drop-reply::2" is half the body for two
        // requests, while "drop-reply:2" is two bytes for every request.
        if (!text.isEmpty() && !readNumber(text, false, &bytes)) {
            return fail(error, QStringLiteral("\"%1\" needs a byte count or nothing, not \"%2\"").arg(action, text));
        }
        *fault = action == QLatin1String("drop-reply")     ? ServerFault::dropReply(bytes)
            : action == QLatin1String("drop-request") ? ServerFault::dropRequest(bytes)
                                                      : ServerFault::stallRequest(bytes);
    } else if (action == QLatin1String("delay")) {
        qint64 milliseconds = 0;
        const QString text = argument();
        if (!readNumber(text, false, &milliseconds)) {
            return fail(error, QStringLiteral("\"delay\" needs milliseconds, not \"%1\"").arg(text));
        }
        *fault = ServerFault::delayed(std::chrono::milliseconds(milliseconds));
    } else if (action == QLatin1String("hang")) {
        *fault = ServerFault::hang();
    } else {
        return fail(error, QStringLiteral("unknown action \"%1\"").arg(action));
    }
    return true;
}
} // namespace

ServerFault ServerFault::status(int status, const QByteArray &body)
{
    ServerFault fault;
    fault.action = Action::Status;
    fault.response.status = status;
    fault.response.body = body;
    if (!body.isEmpty()) {
        fault.response.setHeader("Content-Type", "text/plain; charset=utf-8");
    }
    return fault;
}

ServerFault ServerFault::noETag(bool stripFileId)
{
    ServerFault fault;
    fault.action = Action::NoETag;
    fault.stripFileId = stripFileId;
    return fault;
}

ServerFault ServerFault::dropReply(qint64 bytes)
{
    ServerFault fault;
    fault.action = Action::DropReply;
    fault.bytes = bytes;
    return fault;
}

ServerFault ServerFault::dropRequest(qint64 bytes)
{
    ServerFault fault;
    fault.action = Action::DropRequest;
    fault.bytes = bytes;
    return fault;
}

ServerFault ServerFault::delayed(std::chrono::milliseconds delay)
{
    ServerFault fault;
    fault.action = Action::Delay;
    fault.delay = delay;
    return fault;
}

ServerFault ServerFault::hang()
{
    ServerFault fault;
    fault.action = Action::Hang;
    return fault;
}

ServerFault ServerFault::stallRequest(qint64 bytes)
{
    ServerFault fault;
    fault.action = Action::StallRequest;
    fault.bytes = bytes;
    return fault;
}

ServerFault ServerFault::unavailable(std::chrono::seconds retryAfter)
{
    ServerFault fault = status(503);
    fault.response.setHeader("Retry-After", QByteArray::number(qint64(retryAfter.count())));
    return fault;
}

ServerFault ServerFault::on(const QByteArray &verb, const QString &exactPath) const
{
    ServerFault copy = *this;
    copy.method = verb.isEmpty() ? QByteArray("*") : verb;
    copy.path = matchedPath(exactPath);
    copy.prefix = false;
    return copy;
}

ServerFault ServerFault::onPrefix(const QByteArray &verb, const QString &pathPrefix) const
{
    ServerFault copy = on(verb, pathPrefix);
    // on() turns "" and "*" into an empty path, which already matches everything, so the flag is
    // set only when there is a path to compare.
    copy.prefix = !copy.path.isEmpty();
    return copy;
}

ServerFault ServerFault::times(int matches) const
{
    ServerFault copy = *this;
    copy.count = matches;
    return copy;
}

bool ServerFault::matches(const QByteArray &requestMethod, const QString &requestPath) const
{
    if (method != "*" && !method.isEmpty() && method != requestMethod) {
        return false;
    }
    if (path.isEmpty()) {
        return true;
    }
    // The prefix is compared as plain text, not by path segment: "/a" also matches "/ab".
    return prefix ? requestPath.startsWith(path) : requestPath == path;
}

std::optional<ServerFault> ServerFault::parse(const QString &text, QString *error)
{
    QStringList fields = text.split(u':');
    // Three fields guarantee that both takeFirst() calls below and the one in readAction() have
    // something to take.
    if (fields.size() < 3) {
        fail(error, QStringLiteral("\"%1\" is not METHOD:PATH:ACTION[:ARG][:COUNT]").arg(text));
        return std::nullopt;
    }
    const QByteArray method = fields.takeFirst().toLatin1();
    const QString path = fields.takeFirst();
    ServerFault fault;
    // Must come before the verb, path and count are set, because readAction() replaces the whole
    // fault.
    if (!readAction(&fields, &fault, error)) {
        return std::nullopt;
    }
    // A lone "*" is chopped to an empty prefix and so matches any path.
    fault = path.endsWith(u'*') ? fault.onPrefix(method, path.chopped(1)) : fault.on(method, path);
    if (!fields.isEmpty()) {
        qint64 count = 0;
        // The upper limit keeps the cast to int exact: 2147483648 is refused.
        if (!readNumber(fields.first(), true, &count) || count > std::numeric_limits<int>::max()) {
            fail(error, QStringLiteral("the count must be a number above 0, not \"%1\"").arg(fields.first()));
            return std::nullopt;
        }
        fault.count = int(count);
        fields.removeFirst();
    }
    // "PUT:*:hang:1:2" ends here: "hang" takes no argument, 1 is the count and "2" is left over.
    if (!fields.isEmpty()) {
        fail(error, QStringLiteral("\"%1\" has more fields than METHOD:PATH:ACTION[:ARG][:COUNT]").arg(text));
        return std::nullopt;
    }
    return fault;
}

} // namespace Vyn::Test
