#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace Vyn::Test {

/**
 * Records the log lines written while it lives, from any thread, in place of printing them; the
 * handler before it is back afterwards. One at a time.
 */
class LogCapture
{
public:
    LogCapture() { _previous = qInstallMessageHandler(&LogCapture::capture); }
    ~LogCapture()
    {
        qInstallMessageHandler(_previous);
        QMutexLocker lock(&state().mutex);
        state().lines.clear();
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /// The lines so far that start with one of @p prefixes, in their order.
    [[nodiscard]] static QStringList linesStartingWith(const QStringList &prefixes)
    {
        QMutexLocker lock(&state().mutex);
        QStringList found;
        for (const QString &line : std::as_const(state().lines)) {
            if (std::any_of(prefixes.cbegin(), prefixes.cend(), [&line](const QString &prefix) { return line.startsWith(prefix); }))
                found.append(line);
        }
        return found;
    }

private:
    struct State
    {
        QMutex mutex;
        QStringList lines;
    };
    static State &state()
    {
        static State captured;
        return captured;
    }
    static void capture(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker lock(&state().mutex);
        state().lines.append(message);
    }

    QtMessageHandler _previous = nullptr;
};

} // namespace Vyn::Test
