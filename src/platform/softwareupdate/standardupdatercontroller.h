#pragma once

#include <QObject>

namespace Vyn::Platform {

class SoftwareUpdater;
class SoftwareUpdaterDelegate;

/// Owns the software updater and starts it, with the updater's standard windows.
class StandardUpdaterController : public QObject
{
    Q_OBJECT
public:
    /// The delegate is not owned and must outlive the controller.
    StandardUpdaterController(bool startUpdater, SoftwareUpdaterDelegate *updaterDelegate, QObject *parent = nullptr);
    ~StandardUpdaterController() override;

    [[nodiscard]] SoftwareUpdater *updater() const { return _updater; }
    void startUpdater();

private:
    SoftwareUpdater *_updater;
};

} // namespace Vyn::Platform
