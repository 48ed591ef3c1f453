/*
 * Announces the declared actions as a capability and answers requests below the endpoint prefix
 * from a table of replies keyed by path.
 */
#include "fileactionsbackend.h"

#include "httprequest.h"
#include "httpresponse.h"
#include "testserver.h"

namespace Vyn::Test {

QJsonObject FileActionsBackend::capability() const
{
    if (m_actions.isEmpty())
        return {};
    return QJsonObject{{QStringLiteral("testactions"), QJsonObject{{QStringLiteral("context-menu"), m_actions}}}};
}

bool FileActionsBackend::handles(const QString &path)
{
    return path.startsWith(endpointPrefix());
}

HttpResponse FileActionsBackend::handle(const HttpRequest &request) const
{
    // The lookup takes the exact path, so a reply is set for "summary/12", not for the "{fileId}"
    // pattern.
    const auto reply = m_replies.constFind(request.path);
    if (reply == m_replies.cend())
        return TestServer::ocsResponse(200, QStringLiteral("OK"), QJsonObject());
    return HttpResponse::json(reply->httpStatus, reply->body);
}

} // namespace Vyn::Test
