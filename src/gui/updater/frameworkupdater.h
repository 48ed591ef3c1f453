#pragma once

#include "updater.h"

#include <memory>

namespace Vyn {

namespace Platform {
class SoftwareUpdater;
class SoftwareUpdaterDelegate;
} // namespace Platform

/**
 * Hands the update to the software-update framework: the framework reads the feed, asks the
 * user, downloads and installs. This class decides whether checks may run, starts them and
 * turns the framework's reports into a state and a status text for the settings window.
 */
class FrameworkUpdater : public Updater
{
    Q_OBJECT
    Q_PROPERTY(QString statusString READ statusString NOTIFY statusChanged)
    Q_PROPERTY(State state READ state NOTIFY statusChanged)
public:
    enum State {
        Unknown = 0,
        Idle,
        Working,
        AwaitingUserInput,
    };
    Q_ENUM(State)

    class FrameworkInterface;

    explicit FrameworkUpdater(const QUrl &url);
    ~FrameworkUpdater() override;

    /// Whether the framework may update this installation: the application lies directly in
    /// /Applications and update checks are not switched off. Evaluated anew at every call.
    static bool autoUpdaterAllowed();
    /// The location rule alone: the bundle lies directly in /Applications.
    static bool isDirectlyInApplications(const QString &bundlePath);

    [[nodiscard]] QString statusString() const { return _statusString; }
    [[nodiscard]] State state() const { return _state; }

    bool handleStartup() override { return false; }

    /// The framework's updater and the delegate it reports to.
    [[nodiscard]] Platform::SoftwareUpdater *softwareUpdater() const;
    [[nodiscard]] Platform::SoftwareUpdaterDelegate *updaterDelegate() const;

Q_SIGNALS:
    void statusChanged();

public Q_SLOTS:
    void setUpdateUrl(const QUrl &url);
    void checkForUpdate() override;
    void backgroundCheckForUpdate() override;

private:
    std::unique_ptr<FrameworkInterface> _interface;
    QString _statusString;
    State _state = Unknown;
};

} // namespace Vyn
