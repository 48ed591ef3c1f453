#pragma once

#include "updateinfo.h"
#include "updater.h"

#include <QUrl>

#include <chrono>

class QTimer;

namespace Vyn {

class AccessManager;

/**
 * An updater that fetches the update-info document itself and keeps a download state that the
 * settings window shows. What happens with a parsed document is up to the subclasses.
 */
class QUUpdater : public Updater
{
    Q_OBJECT
public:
    // Of type int: any int is a valid state (values the table does not name read as UpToDate).
    enum DownloadState : int {
        Unknown = 0,
        CheckingServer,
        UpToDate,
        Downloading,
        DownloadComplete,
        DownloadFailed,
        CheckFailed,
        UpdateOnlyAvailableThroughSystem,
    };
    Q_ENUM(DownloadState)

    enum UpdateStatusStringFormat {
        PlainText,
        Html,
    };
    Q_ENUM(UpdateStatusStringFormat)

    /// How long a check may wait for the server before it counts as failed.
    static constexpr std::chrono::milliseconds defaultCheckTimeout{30000};
    /// Update-info documents larger than this are refused unread.
    static constexpr qint64 maxUpdateInfoSize = 1024 * 1024;

    explicit QUUpdater(const QUrl &url);
    ~QUUpdater() override;

    void setUpdateUrl(const QUrl &url);

    [[nodiscard]] DownloadState downloadState() const { return _state; }
    void setDownloadState(DownloadState state);

    [[nodiscard]] QString statusString(UpdateStatusStringFormat format = PlainText) const;

    /// The stored answer of the last check; empty until the first reply.
    [[nodiscard]] UpdateInfo updateInfo() const { return _updateInfo; }

    /// Changes the check time-out; meant for tests.
    void setCheckTimeout(std::chrono::milliseconds timeout);

    /// Installer support: the running version has reached the version of the downloaded installer.
    [[nodiscard]] bool updateSucceeded() const;
    /// Asks the user to install a downloaded installer that has not been installed yet.
    void performUpdate();

    /// Whether the file's SHA-256 digest is the given hex text (letter case ignored); an empty
    /// digest never matches.
    [[nodiscard]] static bool fileMatchesSha256(const QString &path, const QString &hexDigest);

Q_SIGNALS:
    void downloadStateChanged();
    void newUpdateAvailable(const QString &header, const QString &message, const QUrl &webUrl);
    void requestRestart();

public Q_SLOTS:
    void checkForUpdate() override;
    /// Starts the downloaded installer, once its digest is verified, and quits the application.
    void slotStartInstaller();
    void backgroundCheckForUpdate() override;
    void slotOpenUpdateUrl();

private Q_SLOTS:
    void slotVersionInfoArrived();
    void slotTimedOut();

protected:
    virtual void versionInfoArrived(const UpdateInfo &info) = 0;

    /// Starts the installer process; a seam for tests.
    virtual bool startInstallerProcess(const QString &program, const QStringList &arguments);

    AccessManager *accessManager() const { return _accessManager; }

private:
    QUrl _updateUrl;
    DownloadState _state = Unknown;
    AccessManager *_accessManager;
    QTimer *_timeoutWatchdog;
    UpdateInfo _updateInfo;
};

} // namespace Vyn
