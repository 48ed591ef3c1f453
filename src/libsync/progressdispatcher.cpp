#include "progressdispatcher.h"

#include <QCoreApplication>

namespace Vyn {

ProgressDispatcher *ProgressDispatcher::instance()
{
    // Owned by the application object, so that it lives exactly as long as the event loop.
    static ProgressDispatcher *dispatcher = nullptr;
    if (!dispatcher) {
        dispatcher = new ProgressDispatcher(QCoreApplication::instance());
        QObject::connect(dispatcher, &QObject::destroyed, [] { dispatcher = nullptr; });
    }
    return dispatcher;
}

ProgressDispatcher::ProgressDispatcher(QObject *parent)
    : QObject(parent)
{
}

ProgressDispatcher::~ProgressDispatcher() = default;

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (folder.isEmpty())
        return;
    Q_EMIT progressInfo(folder, progress);
}

} // namespace Vyn
