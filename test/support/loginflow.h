#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace Vyn::Test {

struct HttpRequest;
struct HttpResponse;

/**
 * The test server's login flow v2:
 *  - POST "/index.php/login/v2" starts a flow and answers
 *    {"poll":{"token":T,"endpoint":"<base>/index.php/login/v2/poll"},"login":"<base>/login/v2/flow/<id>"};
 *  - POST "/index.php/login/v2/poll" with the form body "token=T" answers 404 until the flow is
 *    granted, then once {"server":"<base>","loginName":..,"appPassword":..}; the token is then used up;
 *  - GET of the login URL shows a small page (and grants the flow when autoGrant is set).
 *
 *     server.loginFlow()->grant("alice", "app-password");   // grants every flow started so far
 *     server.loginFlow()->setAutoGrant("alice", "app-password"); // grants on the first poll
 */
class LoginFlow
{
public:
    LoginFlow();
    ~LoginFlow();

    /// Grants every pending flow with these credentials (their next poll succeeds).
    void grant(const QString &loginName, const QString &appPassword);
    /// Grants each flow itself: its first poll still answers 404, the next one succeeds.
    /// An empty login name turns this off.
    void setAutoGrant(const QString &loginName, const QString &appPassword);
    /// Flows started and not yet picked up.
    int pendingCount() const;
    /// The login URL of the last flow started (empty before the first).
    QUrl lastLoginUrl() const { return m_lastLoginUrl; }
    /// Credentials handed out to clients so far (the server accepts them as Basic credentials).
    QList<QPair<QString, QString>> issuedCredentials() const { return m_issued; }

    /// Whether the path belongs to the flow ("/index.php/login/v2..." or "/login/v2/flow/...").
    static bool handles(const QString &path);
    HttpResponse handle(const HttpRequest &request, const QUrl &baseUrl);

private:
    struct Flow
    {
        QString token;
        QString id;
        QString loginName;
        QString appPassword;
        bool granted = false;
        int polls = 0;
    };

    HttpResponse start(const QUrl &baseUrl);
    HttpResponse poll(const HttpRequest &request, const QUrl &baseUrl);
    HttpResponse loginPage(const QString &id);

    QList<Flow> m_flows;
    QString m_autoLoginName;
    QString m_autoAppPassword;
    QUrl m_lastLoginUrl;
    QList<QPair<QString, QString>> m_issued;
};

} // namespace Vyn::Test
