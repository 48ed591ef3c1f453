#pragma once

// Header only: it needs the client's GUI library, which the fixture library itself does not link.

#include "serveraccount.h"
#include "sharingbackend.h"

#include "davtree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QUrlQuery>

namespace Vyn::Test {

/**
 * The test server serving a small tree to share ("Documents/a.txt", the folders "Documents" and
 * "Photos") with sharing announced and recipients to share with (the user "bob", the group
 * "staff"), and an account of "admin" signed in to it.
 */
class SharingFixture : public ServerAccount
{
public:
    [[nodiscard]] bool start()
    {
        if (!ServerAccount::start())
            return false;
        server.setCapability(QStringLiteral("files_sharing"), sharing()->capability());
        server.davTree()->addFile(QStringLiteral("Documents/a.txt"), "a");
        server.davTree()->addFolder(QStringLiteral("Photos"));
        sharing()->addSharee({QStringLiteral("bob"), QStringLiteral("Bob"), 0, {}});
        sharing()->addSharee({QStringLiteral("staff"), QStringLiteral("Staff"), 1, {}});
        return true;
    }

    SharingBackend *sharing() const { return server.sharingBackend(); }

    /// The parameters of the last request as sorted "name=value" texts: the query of a GET or
    /// DELETE, the form body of a POST or PUT; the query's "format=json" is left out.
    QStringList lastParams() const
    {
        const HttpRequest request = server.lastRequest();
        const bool form = request.method == "POST" || request.method == "PUT";
        QStringList params;
        for (const auto &[name, value] : (form ? request.formData() : request.query).queryItems(QUrl::FullyDecoded)) {
            if (form || name != QLatin1String("format"))
                params.append(name + QLatin1Char('=') + value);
        }
        params.sort();
        return params;
    }
};

/// Waits until a job has ended, which it shows by deleting itself.
inline bool waitForJobEnd(QObject *job)
{
    const QPointer<QObject> guard(job);
    return QTest::qWaitFor([&guard] { return guard.isNull(); }, 10000);
}

/// The "ocs"/"data" of an OCS answer.
inline QJsonValue ocsDataOf(const QJsonDocument &reply)
{
    return reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
}

/// Every message logged while it lives, as "category: text".
class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::capture);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QString text() const { return lines().join(QLatin1Char('\n')); }

private:
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }
    static void capture(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        lines().append(QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message);
    }

    QtMessageHandler m_previous = nullptr;
};

} // namespace Vyn::Test
