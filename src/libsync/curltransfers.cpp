#include "curltransfers.h"

#include "curlreply.h"
#include "curlworker.h"

#include <QLoggingCategory>
#include <QNetworkRequest>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcCurlTransfers, "holvane.sync.curltransfers", QtInfoMsg)

CurlTransfers::CurlTransfers(QObject *parent)
    : QObject(parent)
    , m_worker(std::make_shared<CurlWorker>())
{
}

CurlTransfers::~CurlTransfers()
{
    qCDebug(lcCurlTransfers) << "Stopping with" << running() << "transfers under way";
    m_worker->stop();
}

QNetworkReply *CurlTransfers::send(const QByteArray &verb, const QNetworkRequest &request, QIODevice *body)
{
    using namespace std::chrono;
    const milliseconds timeout = request.transferTimeout() > 0 ? milliseconds(request.transferTimeout()) : m_transferTimeout;
    // curl measures a stall in whole seconds.
    const long timeoutSeconds = timeout.count() > 0 ? long(ceil<seconds>(timeout).count()) : 0;
    m_worker->running.fetch_add(1);
    return new CurlReply(m_worker, verb, request, body, timeoutSeconds);
}

int CurlTransfers::running() const
{
    return m_worker->running.load();
}

} // namespace Vyn
