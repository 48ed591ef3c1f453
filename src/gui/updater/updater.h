#pragma once

#include <QObject>
#include <QUrl>

class QUrlQuery;

namespace Vyn {

/**
 * Base of every updater. The process has at most one updater, made on the first call of
 * instance() and kept until the process ends.
 */
class Updater : public QObject
{
    Q_OBJECT
public:
    /// Version integers: a.b.c.d packed as a<<56 | b<<48 | c<<40 | d, compared as signed numbers.
    class Helper
    {
    public:
        static qint64 versionToInt(qint64 major, qint64 minor, qint64 patch, qint64 build);
        static qint64 currentVersionToInt();
        static qint64 stringVersionToInt(const QString &version);
    };

    /// The process-wide updater, or null when this build makes no update checks.
    static Updater *instance();
    /// The update-check URL for the current settings; empty when the build disables update checks.
    static QUrl updateUrl();
    /// Replaces the built-in base of the update-check URL (an empty URL restores it); for tests and
    /// for trying a build against a local update server.
    static void setBaseUrl(const QUrl &url);
    /// The running build's four-part version.
    static QString clientVersion();

    /// Start-up hook of the process entry point; true means the process must stop.
    virtual bool handleStartup() = 0;

public Q_SLOTS:
    /// A check the user asked for.
    virtual void checkForUpdate() = 0;
    /// The scheduler's periodic check.
    virtual void backgroundCheckForUpdate() = 0;

protected:
    using QObject::QObject;

    static Updater *create();
    static QUrlQuery getQueryParams();

private:
    static Updater *_instance;
};

} // namespace Vyn
