/*
 * Sets up the update framework's controller with its delegate and lets checks through only when
 * the installation and the settings permit them. Requests go from the slots here to the
 * framework's updater; reports come back through the delegate into setStatus(), which stores them
 * and signals the change. The permission is worked out anew for each check, while the controller
 * gets only the value found at construction.
 */
#include "frameworkupdater.h"

#include "frameworkupdater_p.h"
#include "hvframeworkupdaterdelegate.h"

#include "csync/utility.h"
#include "libsync/configfile.h"
#include "platform/softwareupdate/mainbundle.h"
#include "platform/softwareupdate/softwareupdater.h"
#include "platform/softwareupdate/standardupdatercontroller.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcFrameworkUpdater, "holvane.gui.updater", QtInfoMsg)
} // namespace

namespace Vyn {

FrameworkUpdater::FrameworkInterface::FrameworkInterface(FrameworkUpdater *owner)
    : q(owner)
{
}

// Members are destroyed in reverse order of declaration, which would take the delegate before the
// controller, hence the explicit resets.
FrameworkUpdater::FrameworkInterface::~FrameworkInterface()
{
    // The controller's updater talks to the delegate, so it goes first.
    controller.reset();
    delegate.reset();
}

// State and text share one signal, so both are stored before it is emitted and a slot never sees a
// new state with an old text. It is emitted for unchanged values too.
void FrameworkUpdater::FrameworkInterface::setStatus(State state, const QString &text)
{
    q->_state = state;
    q->_statusString = text;
    Q_EMIT q->statusChanged();
}

FrameworkUpdater::FrameworkUpdater(const QUrl &url)
    : Updater()
    , _interface(std::make_unique<FrameworkInterface>(this))
{
    // The delegate comes first because the controller is given a plain pointer to it.
    _interface->delegate = std::make_unique<HVFrameworkUpdaterDelegate>(_interface.get());
    const bool allowed = autoUpdaterAllowed();
    _interface->controller = std::make_unique<Platform::StandardUpdaterController>(allowed, _interface->delegate.get());
    _interface->delegate->setFeedURLString(url.toString(QUrl::FullyEncoded));

    Platform::SoftwareUpdater *updater = _interface->controller->updater();
    updater->setUserAgentString(QString::fromUtf8(Utility::userAgentString()));
    // The framework reads the running version from the application bundle; here it is told.
    updater->setHostVersion(clientVersion());
}

// Defined here because the unique_ptr needs the complete FrameworkInterface, which the public
// header only declares.
FrameworkUpdater::~FrameworkUpdater() = default;

bool FrameworkUpdater::isDirectlyInApplications(const QString &bundlePath)
{
    QString trimmed = bundlePath;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    const QString lastComponent = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    // The expected path is rebuilt from the last component and compared as a whole.
    // "/Applications/Foo.app" matches, while "/Applications/Tools/Foo.app" is compared with
    // "/Applications/Foo.app" and fails, as does an empty path.
    return QStringLiteral("/Applications/") + lastComponent == bundlePath;
}

bool FrameworkUpdater::autoUpdaterAllowed()
{
    if (!isDirectlyInApplications(Platform::mainBundlePath())) {
        qCWarning(lcFrameworkUpdater) << "We are not in /Applications, won't check for update!";
        return false;
    }
    // A fresh ConfigFile is used at each call, so a changed setting counts at the next check.
    if (ConfigFile().skipUpdateCheck()) {
        qCWarning(lcFrameworkUpdater) << "Auto-updating has been set to skip in holvane.cfg, won't check for update.";
        return false;
    }
    return true;
}

// The updater stays owned by the controller, so the pointer must not outlive this object.
Platform::SoftwareUpdater *FrameworkUpdater::softwareUpdater() const
{
    return _interface->controller->updater();
}

Platform::SoftwareUpdaterDelegate *FrameworkUpdater::updaterDelegate() const
{
    return _interface->delegate.get();
}

// Replaces the address only; no check is started.
void FrameworkUpdater::setUpdateUrl(const QUrl &url)
{
    _interface->delegate->setFeedURLString(url.toString(QUrl::FullyEncoded));
}

void FrameworkUpdater::checkForUpdate()
{
    qCInfo(lcFrameworkUpdater) << "Checking for updates.";
    // The setting for automatic checks is not tested here, but the delegate's
    // mayPerformUpdateCheck() does take it into account.
    if (autoUpdaterAllowed()) {
        softwareUpdater()->checkForUpdates();
    }
}

// Three conditions must hold, tested in this order: the installation may be updated, the
// configuration wants automatic checks, and the updater itself has them enabled. The first that
// fails ends the call with a log line naming the reason.
void FrameworkUpdater::backgroundCheckForUpdate()
{
    if (!autoUpdaterAllowed()) {
        qCInfo(lcFrameworkUpdater) << "not launching background check, auto updater not allowed";
        return;
    }
    if (!ConfigFile().autoUpdateCheck()) {
        qCInfo(lcFrameworkUpdater) << "not launching background check, update check skipped in config";
        return;
    }
    Platform::SoftwareUpdater *updater = softwareUpdater();
    if (!updater->automaticallyChecksForUpdates()) {
        qCInfo(lcFrameworkUpdater) << "not launching background check, automatic checks are disabled in the updater";
        return;
    }
    qCInfo(lcFrameworkUpdater) << "launching background check";
    updater->checkForUpdatesInBackground();
}

} // namespace Vyn
