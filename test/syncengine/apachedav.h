#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

/**
 * Apache httpd with mod_dav serving a folder over WebDAV on loopback, for the benchmark: a
 * server nobody here wrote, as users run it. It runs under a configuration of its own (server
 * root, PID file, logs, lock database and port in a temporary folder), one process in the
 * foreground, with Basic authentication against a user file made by htpasswd. Run as root, its
 * workers take the user "nobody", who is handed the served folder (see adopt()).
 *
 * The served folder (folder(), in the temporary folder) appears at baseUrl() + davPath(), the
 * same place as the test server's files.
 */
class ApacheDav
{
public:
    /// Where the served folder appears, as on the test server.
    static QString davPath(const QString &user);

    ApacheDav() = default;
    ~ApacheDav();
    ApacheDav(const ApacheDav &) = delete;
    ApacheDav &operator=(const ApacheDav &) = delete;

    /// Starts serving folder() to @p user; false (see errorString()) when it did not come up.
    [[nodiscard]] bool start(const QString &user, const QString &password);
    void stop();

    /// Hands what was put into the served folder since the start to the server's user (root only).
    void adopt();

    [[nodiscard]] QString folder() const { return m_config.filePath(QStringLiteral("dav")); }
    [[nodiscard]] QUrl baseUrl() const { return m_baseUrl; }
    [[nodiscard]] qint64 processId() const { return m_process ? m_process->processId() : 0; }
    [[nodiscard]] QString errorString() const { return m_error; }

private:
    [[nodiscard]] bool startOnce(const QString &user, const QString &password);

    QTemporaryDir m_config;
    std::unique_ptr<QProcess> m_process;
    QUrl m_baseUrl;
    QString m_error;
};
