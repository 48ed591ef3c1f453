/*
 * Stores the endpoint published last with its generation and answers each message by its selector.
 * One broker is exported on every connection the listener accepts, so the mutex guards endpoint
 * and generation together, and replies are sent only after it is released.
 */
#include "findersyncbroker.h"

#include <QLoggingCategory>

namespace Vyn::Mac {

static Q_LOGGING_CATEGORY(lcFinderSyncBroker, "holvane.findersyncbroker", QtInfoMsg)

FinderSyncBroker::FinderSyncBroker(const QString &version)
    : _version(version)
{
}

void FinderSyncBroker::handleMessage(const QString &selector, const QCborArray &arguments, const Platform::XpcReplyBlock &reply)
{
    if (selector == QLatin1String("publishAppEndpoint:reply:")) {
        quint64 generation = 0;
        {
            QMutexLocker lock(&_mutex);
            _endpoint = Platform::XpcEndpoint::fromCbor(arguments.at(0));
            generation = ++_generation;
        }
        qCInfo(lcFinderSyncBroker) << "Holding the application's endpoint, generation" << generation;
        reply({static_cast<qint64>(generation)});
    } else if (selector == QLatin1String("fetchAppEndpointWithReply:")) {
        // Endpoint and generation are read under one lock, so a publication in between cannot pair
        // the old endpoint with the new number.
        QMutexLocker lock(&_mutex);
        const QCborValue endpoint = _endpoint.isValid() ? _endpoint.toCbor() : QCborValue(QCborValue::Null);
        const auto generation = static_cast<qint64>(_generation);
        lock.unlock();
        reply({endpoint, generation});
    } else if (selector == QLatin1String("brokerVersionWithReply:")) {
        reply({_version});
    } else {
        reply({}); // pingWithReply:
    }
}

} // namespace Vyn::Mac
