#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace Vyn::Test {

struct HttpRequest;
struct HttpResponse;

/**
 * The test server's server-declared file actions: the declarations, announced in the capabilities
 * under "client_integration"/"testactions"/"context-menu", and their endpoints under
 * "/ocs/v2.php/apps/testactions/". Each endpoint answers the reply set for its path, by default
 * an OCS 200 with empty data.
 *
 *     server.fileActionsBackend()->declare({{"name", "Summarise"}, {"url", "/ocs/v2.php/apps/testactions/summary/{fileId}"},
 *                                           {"method", "POST"}, {"mimetype_filters", "text/"}, {"params", ...}});
 *     server.fileActionsBackend()->setReply("/ocs/v2.php/apps/testactions/summary/12", 200, replyJson);
 */
class FileActionsBackend
{
public:
    static QString endpointPrefix() { return QStringLiteral("/ocs/v2.php/apps/testactions/"); }

    /// Adds an action ("name", "url", "method", "icon", "params", "mimetype_filters").
    void declare(const QJsonObject &action) { m_actions.append(action); }
    void clearDeclarations() { m_actions = {}; }
    /// The "client_integration" capability that announces the declared actions; empty without any.
    QJsonObject capability() const;

    /// The answer of an endpoint path: the HTTP status and the whole JSON body.
    void setReply(const QString &path, int httpStatus, const QJsonObject &body) { m_replies.insert(path, {httpStatus, body}); }

    static bool handles(const QString &path);
    HttpResponse handle(const HttpRequest &request) const;

private:
    struct Reply
    {
        int httpStatus = 200;
        QJsonObject body;
    };

    QJsonArray m_actions;
    QHash<QString, Reply> m_replies;
};

} // namespace Vyn::Test
