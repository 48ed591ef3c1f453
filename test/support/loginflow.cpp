/*
 * Plays the server side of a browser login in memory: a client starts a flow, the login page shows
 * its state, and the client polls with its token until credentials come back. handle() dispatches
 * by path and method to one of three handlers, which share the list of open flows. A flow enters
 * that list ungranted, is granted by the test or by the automatic credentials, and leaves it on
 * the poll that delivers them.
 */
#include "loginflow.h"

#include "httprequest.h"
#include "httpresponse.h"

#include <QJsonObject>
#include <QRandomGenerator>

namespace Vyn::Test {

namespace {
const QString startPath = QStringLiteral("/index.php/login/v2");
const QString pollPath = QStringLiteral("/index.php/login/v2/poll");
const QString pagePrefix = QStringLiteral("/login/v2/flow/");

QString randomText(int length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    for (int i = 0; i < length; ++i) {
        // The array holds 62 characters plus the terminating null; subtracting 1 gives indexes 0
        // to 61, so the null is never picked.
        text += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    }
    return text;
}

QString withPath(const QUrl &baseUrl, const QString &path)
{
    QUrl url = baseUrl;
    url.setPath(path);
    return url.toString(QUrl::FullyEncoded);
}
} // namespace

LoginFlow::LoginFlow() = default;
LoginFlow::~LoginFlow() = default;

void LoginFlow::grant(const QString &loginName, const QString &appPassword)
{
    // Flows already granted keep their first credentials, and flows started later are not touched.
    for (Flow &flow : m_flows) {
        if (!flow.granted) {
            flow.granted = true;
            flow.loginName = loginName;
            flow.appPassword = appPassword;
        }
    }
}

void LoginFlow::setAutoGrant(const QString &loginName, const QString &appPassword)
{
    // Only stored here; poll() and loginPage() apply them when a request arrives, so flows already
    // pending are covered too.
    m_autoLoginName = loginName;
    m_autoAppPassword = appPassword;
}

int LoginFlow::pendingCount() const
{
    // A granted flow still counts until a poll collects it.
    return int(m_flows.size());
}

bool LoginFlow::handles(const QString &path)
{
    return path == startPath || path == pollPath || path.startsWith(pagePrefix);
}

HttpResponse LoginFlow::handle(const HttpRequest &request, const QUrl &baseUrl)
{
    if (request.path == startPath && request.method == "POST") {
        return start(baseUrl);
    }
    if (request.path == pollPath && request.method == "POST") {
        return poll(request, baseUrl);
    }
    if (request.path.startsWith(pagePrefix) && request.method == "GET") {
        return loginPage(request.path.mid(pagePrefix.size()));
    }
    // Reached for a known path with the wrong method, such as GET on the poll path.
    return HttpResponse::text(405, "Method not allowed\n");
}

HttpResponse LoginFlow::start(const QUrl &baseUrl)
{
    Flow flow;
    flow.token = randomText(64);
    flow.id = randomText(32);
    m_flows.append(flow);
    m_lastLoginUrl = QUrl(withPath(baseUrl, pagePrefix + flow.id));
    return HttpResponse::json(200, QJsonObject{
        {QStringLiteral("poll"), QJsonObject{{QStringLiteral("token"), flow.token},
                                             {QStringLiteral("endpoint"), withPath(baseUrl, pollPath)}}},
        {QStringLiteral("login"), m_lastLoginUrl.toString(QUrl::FullyEncoded)},
    });
}

HttpResponse LoginFlow::poll(const HttpRequest &request, const QUrl &baseUrl)
{
    const QString token = request.formData().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const auto it = std::find_if(m_flows.begin(), m_flows.end(), [&](const Flow &f) { return f.token == token; });
    // An unknown or used-up token gets the same answer as a flow still waiting.
    if (token.isEmpty() || it == m_flows.end()) {
        return HttpResponse::json(404, QJsonObject());
    }
    ++it->polls;
    if (!it->granted) {
        // The automatic grant takes effect after this answer: poll 1 gets 404, poll 2 the
        // credentials. If the login page was opened before, the flow is already granted and poll 1
        // succeeds.
        if (!m_autoLoginName.isEmpty()) {
            it->granted = true;
            it->loginName = m_autoLoginName;
            it->appPassword = m_autoAppPassword;
        }
        return HttpResponse::json(404, QJsonObject());
    }
    // Copied because erase() destroys the element while its values are still needed below.
    const Flow flow = *it;
    m_flows.erase(it);
    m_issued.append({flow.loginName, flow.appPassword});
    QUrl server = baseUrl;
    server.setPath(QString());
    return HttpResponse::json(200, QJsonObject{
        {QStringLiteral("server"), server.toString(QUrl::FullyEncoded)},
        {QStringLiteral("loginName"), flow.loginName},
        {QStringLiteral("appPassword"), flow.appPassword},
    });
}

HttpResponse LoginFlow::loginPage(const QString &id)
{
    const auto it = std::find_if(m_flows.begin(), m_flows.end(), [&](const Flow &f) { return f.id == id; });
    if (it == m_flows.end()) {
        return HttpResponse::text(404, "<html><body><p>This login link has expired.</p></body></html>\n",
                                  "text/html; charset=utf-8");
    }
    // The check on granted keeps credentials that grant() has already set from being replaced.
    if (!m_autoLoginName.isEmpty() && !it->granted) {
        it->granted = true;
        it->loginName = m_autoLoginName;
        it->appPassword = m_autoAppPassword;
    }
    const QByteArray text = it->granted ? "Access granted. You can close this window."
                                        : "Waiting for the test to grant access.";
    return HttpResponse::text(200, "<html><body><h1>Holvane test server</h1><p>" + text + "</p></body></html>\n",
                              "text/html; charset=utf-8");
}

} // namespace Vyn::Test
