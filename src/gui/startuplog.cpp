#include "startuplog.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace Vyn::StartupLog {

namespace {

struct HeldMessage
{
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

QBasicMutex mutex;
bool holding = false;
bool installed = false;
QtMessageHandler next = nullptr;
QList<HeldMessage> held;

void forward(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (next)
        next(type, context, text);
}

void replay(const QList<HeldMessage> &messages)
{
    for (const HeldMessage &message : messages) {
        const QMessageLogContext context(message.file.isNull() ? nullptr : message.file.constData(), message.line,
                                         message.function.isNull() ? nullptr : message.function.constData(),
                                         message.category.isNull() ? nullptr : message.category.constData());
        forward(message.type, context, message.text);
    }
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QList<HeldMessage> earlier;
    {
        const QMutexLocker lock(&mutex);
        if (holding && type != QtFatalMsg) {
            held.append({type, QByteArray(context.file), context.line, QByteArray(context.function),
                         QByteArray(context.category), text});
            return;
        }
        // A fatal message ends the process: what was held comes first, so that it is not lost.
        if (holding) {
            holding = false;
            earlier.swap(held);
        }
    }
    replay(earlier);
    forward(type, context, text);
}

/// Ends the hold; returns the messages held so far.
QList<HeldMessage> stopHolding()
{
    QList<HeldMessage> messages;
    {
        const QMutexLocker lock(&mutex);
        if (!holding)
            return messages;
        holding = false;
        messages.swap(held);
    }
    // Step out of the chain unless another handler was put in front of this one meanwhile; then
    // this one stays behind it and passes every message on.
    const QtMessageHandler current = qInstallMessageHandler(next);
    if (current == &handler) {
        installed = false;
    } else {
        qInstallMessageHandler(current);
    }
    return messages;
}

} // namespace

void hold()
{
    const QMutexLocker lock(&mutex);
    if (holding)
        return;
    holding = true;
    if (!installed) {
        next = qInstallMessageHandler(&handler);
        installed = true;
    }
}

void release()
{
    replay(stopHolding());
}

void discard()
{
    (void)stopHolding();
}

} // namespace Vyn::StartupLog
