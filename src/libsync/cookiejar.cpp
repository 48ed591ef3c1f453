/*
 * Stores the jar as text, one raw cookie per line, and reads it back the same way. Expired cookies
 * are filtered out both when saving and when restoring, since time passes between the two. Session
 * cookies are kept in both directions.
 */
#include "cookiejar.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QSaveFile>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcCookieJar, "holvane.sync.cookiejar", QtInfoMsg)
}

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

bool CookieJar::restore(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The cookies already in the jar stay as they are; they are replaced only after a file has
        // been read.
        qCDebug(lcCookieJar) << "No cookies to restore from" << path;
        return false;
    }
    QList<QNetworkCookie> cookies;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const auto parsed = QNetworkCookie::parseCookies(line);
        for (const auto &cookie : parsed) {
            // A session cookie has no expiration date to compare, so it is tested for first.
            if (cookie.isSessionCookie() || cookie.expirationDate() > now)
                cookies.append(cookie);
        }
    }
    setAllCookies(cookies);
    return true;
}

bool CookieJar::save(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the old one only in commit(), so a failed
    // write leaves the previous cookies in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcCookieJar) << "Could not write cookies to" << path << file.errorString();
        return false;
    }
    // Set before the first cookie is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto cookies = allCookies();
    for (const auto &cookie : cookies) {
        if (!cookie.isSessionCookie() && cookie.expirationDate() <= now)
            continue;
        file.write(cookie.toRawForm(QNetworkCookie::Full));
        file.write("\n");
    }
    return file.commit();
}

void CookieJar::clear()
{
    setAllCookies({});
}

} // namespace Vyn
