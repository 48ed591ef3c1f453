#pragma once

#include "xpc/xpcconnection.h"
#include "xpc/xpcendpoint.h"

#include <QMutex>

namespace Vyn::Mac {

/**
 * The broker's answers: it keeps the endpoint the application published last, numbered by a
 * generation that grows with every publication, and hands both to whoever fetches them. Before
 * the first publication a fetch gets no endpoint and generation 0.
 */
class FinderSyncBroker : public Platform::XpcExportedObject
{
public:
    explicit FinderSyncBroker(const QString &version);
    void handleMessage(const QString &selector, const QCborArray &arguments, const Platform::XpcReplyBlock &reply) override;

private:
    const QString _version;
    QMutex _mutex;
    Platform::XpcEndpoint _endpoint;
    quint64 _generation = 0;
};

} // namespace Vyn::Mac
