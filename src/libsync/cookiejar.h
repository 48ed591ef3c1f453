#pragma once

#include <QNetworkCookieJar>

namespace Vyn {

/// The account's cookies, kept in a file between runs (readable by the user only).
class CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);

    /// Replaces the cookies by those stored at `path`; false when the file cannot be read.
    bool restore(const QString &path);
    /// Writes the cookies that have not expired; false when the file cannot be written.
    bool save(const QString &path) const;
    /// Drops every cookie.
    void clear();

    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;
};

} // namespace Vyn
