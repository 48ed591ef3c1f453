/*
 * Owns a SoftwareUpdater as its child object and starts it at construction or later through
 * startUpdater(). Starting it again changes nothing, as start() only sets a flag.
 */
#include "standardupdatercontroller.h"

#include "softwareupdater.h"

namespace Vyn::Platform {

StandardUpdaterController::StandardUpdaterController(bool startUpdater, SoftwareUpdaterDelegate *updaterDelegate,
                                                     QObject *parent)
    : QObject(parent)
    , _updater(new SoftwareUpdater(updaterDelegate, this))
{
    if (startUpdater) {
        _updater->start();
    }
}

StandardUpdaterController::~StandardUpdaterController() = default;

void StandardUpdaterController::startUpdater()
{
    _updater->start();
}

} // namespace Vyn::Platform
