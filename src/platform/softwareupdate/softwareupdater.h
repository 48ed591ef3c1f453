#pragma once

#include "softwareupdatetypes.h"

#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

namespace Vyn::Platform {

class SoftwareUpdaterDelegate;

/**
 * Checks an update feed and reports what it found to its delegate. It never downloads, extracts
 * or installs anything: on this platform updates are installed by the system's package tools.
 *
 * The feed is an XML document:
 *
 *     <feed>
 *       <item><version>34.0.5.0</version><displayversion>34.0.5</displayversion></item>
 *     </feed>
 *
 * The highest version among the items is the offered update; it is valid when it is newer than
 * the host version.
 */
class SoftwareUpdater : public QObject
{
    Q_OBJECT
public:
    /// Feeds larger than this are refused.
    static constexpr qint64 maxFeedSize = 1024 * 1024;

    explicit SoftwareUpdater(SoftwareUpdaterDelegate *delegate, QObject *parent = nullptr);
    ~SoftwareUpdater() override;

    /// Until started, checks are ignored.
    void start();
    [[nodiscard]] bool isStarted() const { return _started; }

    void setUserAgentString(const QString &userAgent);
    [[nodiscard]] QString userAgentString() const { return _userAgent; }

    /// The version of the running application; the application's version by default.
    void setHostVersion(const QString &version);
    [[nodiscard]] QString hostVersion() const { return _hostVersion; }

    /// The updater's own automatic-check switch (on by default).
    [[nodiscard]] bool automaticallyChecksForUpdates() const { return _automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool enabled);

    /// A check the user asked for.
    void checkForUpdates();
    /// A check nobody waits for.
    void checkForUpdatesInBackground();

    /// Whether a check is running.
    [[nodiscard]] bool sessionInProgress() const { return !_reply.isNull(); }

    /// Compares dot-separated version texts number by number (missing parts count as 0):
    /// negative, 0 or positive as @p a is older than, equal to or newer than @p b.
    static int compareVersions(const QString &a, const QString &b);

Q_SIGNALS:
    /// A check ended, whatever its outcome (after the delegate heard of it).
    void checkFinished();

private:
    void startCheck(SoftwareUpdateCheck check);
    void feedArrived();
    void abortWithError(SoftwareUpdateError::Code code, const QString &description);

    SoftwareUpdaterDelegate *_delegate;
    QNetworkAccessManager *_network;
    QPointer<QNetworkReply> _reply;
    QString _userAgent;
    QString _hostVersion;
    bool _started = false;
    bool _automaticChecks = true;
};

} // namespace Vyn::Platform
