/*
 * Answers the framework's question whether a check may run and turns its reports into a state and
 * a translated text. The reports go through notifyStateChange(), which logs the text and passes it
 * to the owning interface and so to the updater's properties. Steps in progress give Working, a
 * found update waits for the user, and outcomes, errors and cancellations give Idle. Nothing is
 * remembered between reports, so each one replaces the one before.
 */
#include "hvframeworkupdaterdelegate.h"

#include "frameworkupdater_p.h"

#include "libsync/configfile.h"

#include <QLoggingCategory>

namespace {
// The category name is the same as in the updater's own source, so one filter rule covers both;
// debug messages are off by default.
Q_LOGGING_CATEGORY(lcUpdaterDelegate, "holvane.gui.updater", QtInfoMsg)
} // namespace

namespace Vyn {

using State = FrameworkUpdater::State;

// The owner is not owned here: the interface holds this delegate and resets it in its destructor.
HVFrameworkUpdaterDelegate::HVFrameworkUpdaterDelegate(FrameworkUpdater::FrameworkInterface *owner)
    : _owner(owner)
{
}

bool HVFrameworkUpdaterDelegate::backgroundUpdateChecksAllowed() const
{
    const ConfigFile config;
    // The skip setting wins: with it on, the answer is no even if automatic checks are enabled.
    // The application's location is not part of this answer;
    // FrameworkUpdater::autoUpdaterAllowed() tests it.
    const bool allowed = !config.skipUpdateCheck() && config.autoUpdateCheck();
    qCInfo(lcUpdaterDelegate).noquote() << "Updater may check for updates:" << (allowed ? "YES" : "NO");
    return allowed;
}

// The number must be one of the State values, as the cast does not check it. Without an owner the
// text is still logged.
void HVFrameworkUpdaterDelegate::notifyStateChange(int state, const QString &displayStatus)
{
    qCInfo(lcUpdaterDelegate).noquote() << displayStatus;
    if (_owner) {
        _owner->setStatus(static_cast<State>(state), displayStatus);
    }
}

// With automatic checks turned off, a check started by the user can pass autoUpdaterAllowed() and
// still get a no here.
bool HVFrameworkUpdaterDelegate::mayPerformUpdateCheck(Platform::SoftwareUpdateCheck check)
{
    // User-initiated checks obey the same settings as background ones.
    Q_UNUSED(check)
    return backgroundUpdateChecksAllowed();
}

void HVFrameworkUpdaterDelegate::didFindValidUpdate(const Platform::SoftwareUpdateItem &item)
{
    // The second argument of tr() is a note for translators and is not shown. The texts are looked
    // up in the context QObject, so a tr() of another class would not find their translations.
    notifyStateChange(State::AwaitingUserInput,
        QObject::tr("Found a valid update: version %1", "%1 is version number").arg(item.displayVersionString));
}

void HVFrameworkUpdaterDelegate::didNotFindUpdate()
{
    notifyStateChange(State::Idle, QObject::tr("No valid update found."));
}

void HVFrameworkUpdaterDelegate::willInstallUpdate(const Platform::SoftwareUpdateItem &item)
{
    notifyStateChange(State::Working,
        QObject::tr("About to install version %1 update.", "%1 is version number").arg(item.displayVersionString));
}

void HVFrameworkUpdaterDelegate::didAbortWithError(const Platform::SoftwareUpdateError &error)
{
    // The framework's text is shown as it comes, without a prefix.
    notifyStateChange(State::Idle, error.localizedDescription);
}

void HVFrameworkUpdaterDelegate::didFinishLoadingFeed()
{
    // Still Working, because a loaded feed does not yet tell whether there is an update;
    // didFindValidUpdate() or didNotFindUpdate() reports that.
    notifyStateChange(State::Working, QObject::tr("Finished loading appcast."));
}

void HVFrameworkUpdaterDelegate::userDidMakeChoice(int choice, const Platform::SoftwareUpdateItem &item)
{
    QString text;
    // The choice arrives as a plain number, so the enumerators are cast for the comparison.
    switch (choice) {
    case static_cast<int>(Platform::SoftwareUpdateChoice::Skip):
        text = QObject::tr("Update version %1 will not be applied as it was chosen to be skipped.", "%1 is version number")
                   .arg(item.displayVersionString);
        break;
    case static_cast<int>(Platform::SoftwareUpdateChoice::Install):
        text = QObject::tr("Update version %1 will be installed.", "%1 is version number").arg(item.displayVersionString);
        break;
    case static_cast<int>(Platform::SoftwareUpdateChoice::Dismiss):
        text = QObject::tr("Update version %1 will not be applied as it was dismissed.", "%1 is version number")
                   .arg(item.displayVersionString);
        break;
    // An unknown choice leaves the text empty, and the report below then clears the status text
    // while setting Idle.
    default:
        break;
    }
    notifyStateChange(State::Idle, text);
}

void HVFrameworkUpdaterDelegate::willDownloadUpdate(const Platform::SoftwareUpdateItem &item)
{
    // The state remains Working from here through download and extraction; only the text changes
    // with each step.
    notifyStateChange(State::Working,
        QObject::tr("Downloading version %1 update.", "%1 is version number").arg(item.displayVersionString));
}

void HVFrameworkUpdaterDelegate::didDownloadUpdate(const Platform::SoftwareUpdateItem &item)
{
    notifyStateChange(State::Working,
        QObject::tr("Downloaded version %1 update.", "%1 is version number").arg(item.displayVersionString));
}

void HVFrameworkUpdaterDelegate::failedToDownloadUpdate(const Platform::SoftwareUpdateItem &item,
                                                        const Platform::SoftwareUpdateError &error)
{
    notifyStateChange(State::Idle,
        QObject::tr("Error downloading version %1 update: %2", "%1 is version number, %2 is error message")
            .arg(item.displayVersionString, error.localizedDescription));
}

void HVFrameworkUpdaterDelegate::willExtractUpdate(const Platform::SoftwareUpdateItem &item)
{
    notifyStateChange(State::Working,
        QObject::tr("Extracting version %1 update.", "%1 is version number").arg(item.displayVersionString));
}

void HVFrameworkUpdaterDelegate::didExtractUpdate(const Platform::SoftwareUpdateItem &item)
{
    notifyStateChange(State::Working,
        QObject::tr("Extracted version %1 update.", "%1 is version number").arg(item.displayVersionString));
}

void HVFrameworkUpdaterDelegate::userDidCancelDownload()
{
    // A cancelled download is reported like a normal end, not as an error, and without a version
    // because no item is passed.
    notifyStateChange(State::Idle, QObject::tr("Update download cancelled."));
}

} // namespace Vyn
