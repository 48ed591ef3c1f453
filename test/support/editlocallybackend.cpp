/*
 * Plays the server's part in opening a file by token and in locking it. issueToken() stores which
 * path a random token stands for, and handle() accepts a POST only when both belong together.
 * handleLock() works apart from the tokens: it keeps the set of locked paths and mirrors each
 * change into properties of the tree's entry.
 */
#include "editlocallybackend.h"

#include "davbackend.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "multistatus.h"
#include "testserver.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace Vyn::Test {

namespace {
const QString openLocalEditorPrefix = QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/");

// The order is fixed: handleLock() passes its values by position.
const QStringList lockProperties{QStringLiteral("lock"),      QStringLiteral("lock-owner"), QStringLiteral("lock-owner-displayname"),
                                 QStringLiteral("lock-owner-type"), QStringLiteral("lock-time"), QStringLiteral("lock-timeout")};
} // namespace

QString EditLocallyBackend::issueToken(const QString &path)
{
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString token;
    for (int i = 0; i < 128; ++i)
        token += alphabet.at(QRandomGenerator::global()->bounded(alphabet.size()));
    m_tokens.insert(token, path);
    return token;
}

void EditLocallyBackend::clear()
{
    m_tokens.clear();
    m_locked.clear();
}

bool EditLocallyBackend::handles(const QString &path)
{
    return path.startsWith(openLocalEditorPrefix);
}

// Looking a token up does not use it up, so the same one works until expireToken() or clear()
// removes it.
HttpResponse EditLocallyBackend::handle(const HttpRequest &request) const
{
    if (request.method != "POST")
        return TestServer::ocsResponse(998, QStringLiteral("Method not allowed"), QJsonValue(), 405);
    if (request.header("OCS-APIREQUEST") != "true")
        return TestServer::ocsResponse(997, QStringLiteral("CSRF check failed"), QJsonValue(), 412);
    const QString token = request.path.mid(openLocalEditorPrefix.size());
    // Full decoding is needed for the comparison below: the form value "/my%20file.txt" has to
    // equal the issued "/my file.txt".
    const QString path = request.formData().queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const auto issued = m_tokens.constFind(token);
    // An unknown token and a token issued for another path get the same answer.
    if (issued == m_tokens.cend() || *issued != path)
        return TestServer::ocsResponse(404, QStringLiteral("Token not found"), QJsonValue(), 404);
    return TestServer::ocsResponse(200, QStringLiteral("OK"), QJsonObject{{QStringLiteral("path"), path}}, 200);
}

HttpResponse EditLocallyBackend::handleLock(const HttpRequest &request, const QString &treePath, DavBackend &tree, const QString &user,
                                            const QString &userDisplayName)
{
    const auto entry = tree.entry(treePath);
    if (!entry || entry->isCollection)
        return HttpResponse::text(404, "Not found");
    if (request.header("X-User-Lock") != "1")
        return HttpResponse::text(400, "Only user locks are served");
    const auto setLockProperties = [&tree, &treePath](const QStringList &values) {
        // value(i) gives a null string past the end of the list, so the empty list that UNLOCK
        // passes sets all the lock properties to null strings.
        for (qsizetype i = 0; i < lockProperties.size(); ++i)
            tree.setProperty(treePath, QString::fromLatin1(MultiStatus::ncNs), lockProperties.at(i), values.value(i));
    };
    if (request.method == "LOCK") {
        // Locks are kept by path without their owner, so a second LOCK by the same user gets 423
        // too.
        if (m_locked.contains(treePath))
            return HttpResponse::text(423, "Locked");
        m_locked.insert(treePath);
        const QByteArray ownerType = request.hasHeader("X-User-Lock-Type") ? request.header("X-User-Lock-Type") : QByteArray("0");
        setLockProperties({QStringLiteral("1"), user, userDisplayName.isEmpty() ? user : userDisplayName, QString::fromLatin1(ownerType), QString::number(QDateTime::currentSecsSinceEpoch()),
                           QString::number(m_lockTimeout)});
        return HttpResponse::text(200, "");
    }
    // Every method other than LOCK ends up here, so callers must pass only LOCK and UNLOCK.
    // remove() tests for the lock and lifts it in one step.
    if (!m_locked.remove(treePath))
        return HttpResponse::text(412, "Not locked");
    setLockProperties({});
    return HttpResponse::text(200, "");
}

} // namespace Vyn::Test
