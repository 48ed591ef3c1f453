/*
 * Registers the broker as a login item and translates the platform's item states into the
 * registrar's own. State queries and registrations start from brokerLoginItem(), which makes sure
 * that a program is set before the item is used. ensureRegistered() reads the state, registers if
 * needed and reads again; reregisterAsync() unregisters first and then goes through
 * ensureRegistered(). The one thing remembered here between calls is whether a program was set.
 */
#include "findersyncbrokerregistrar.h"

#include "findersyncbrokeridentity.h"

#include "platform/loginitems/loginitem.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

#include <atomic>

namespace Vyn::Mac {

static Q_LOGGING_CATEGORY(lcFinderSyncBroker, "holvane.gui.macos.findersync.broker", QtInfoMsg)

namespace {
std::atomic_bool brokerProgramChosen = false;

Platform::LoginItem brokerLoginItem()
{
    // The default is worked out at first use and not at load time, because applicationDirPath()
    // needs the application object. setBrokerProgram() sets the flag, so a program chosen earlier
    // is kept and the default is set once.
    if (!brokerProgramChosen.load()) {
        FinderSyncBrokerRegistrar::setBrokerProgram(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("holvane-findersync-broker")),
            {QStringLiteral("--service"), FinderSyncBrokerIdentity::brokerServiceName()});
    }
    return Platform::LoginItem(FinderSyncBrokerIdentity::brokerServiceName());
}

FinderSyncBrokerRegistrar::Status brokerStatusFrom(Platform::LoginItem::Status status)
{
    switch (status) {
    case Platform::LoginItem::Enabled:
        return FinderSyncBrokerRegistrar::Status::Enabled;
    case Platform::LoginItem::RequiresApproval:
        return FinderSyncBrokerRegistrar::Status::RequiresApproval;
    case Platform::LoginItem::NotFound:
        return FinderSyncBrokerRegistrar::Status::NotFound;
    // Shares the return below the switch, which also answers for a value outside the four cases.
    case Platform::LoginItem::NotRegistered:
        break;
    }
    return FinderSyncBrokerRegistrar::Status::NotRegistered;
}
} // namespace

void FinderSyncBrokerRegistrar::setBrokerProgram(const QString &program, const QStringList &arguments)
{
    brokerProgramChosen = true;
    Platform::LoginItem::setProgram(FinderSyncBrokerIdentity::brokerServiceName(), program, arguments);
}

FinderSyncBrokerRegistrar::Status FinderSyncBrokerRegistrar::status()
{
    return brokerStatusFrom(brokerLoginItem().status());
}

FinderSyncBrokerRegistrar::Status FinderSyncBrokerRegistrar::ensureRegistered()
{
    const Platform::LoginItem item = brokerLoginItem();
    switch (item.status()) {
    case Platform::LoginItem::RequiresApproval:
        qCWarning(lcFinderSyncBroker) << "FinderSync broker login item is switched off in System Settings; Finder badges and the context menu "
                                         "will not work until it is enabled";
        return Status::RequiresApproval;
    case Platform::LoginItem::Enabled:
        qCDebug(lcFinderSyncBroker) << "FinderSync broker login item is already enabled";
        return Status::Enabled;
    default:
        break;
    }
    int code = 0;
    QString description;
    // A failure with the code alreadyRegistered counts as success: the item is there, and the
    // state read below decides.
    if (!item.registerItem(&code, &description) && code != Platform::LoginItem::alreadyRegistered) {
        qCCritical(lcFinderSyncBroker).noquote() << "Could not register the FinderSync broker login item:" << description
                                                 << "- Finder badges and the context menu will not work";
        return status();
    }
    // Registering without an error does not mean enabled, so the state is read a second time; the
    // user's approval may still be missing.
    switch (item.status()) {
    case Platform::LoginItem::NotFound:
        qCCritical(lcFinderSyncBroker).noquote()
            << "FinderSync broker login item is unknown to the system after registering:" << FinderSyncBrokerIdentity::brokerServiceName()
            << "- the login item bundle is missing, or its CFBundleIdentifier does not match its wrapper filename, so SMAppService cannot "
               "resolve it";
        return Status::NotFound;
    case Platform::LoginItem::RequiresApproval:
        qCWarning(lcFinderSyncBroker) << "FinderSync broker login item was registered but needs approval in System Settings";
        return Status::RequiresApproval;
    case Platform::LoginItem::Enabled:
        qCInfo(lcFinderSyncBroker) << "FinderSync broker login item is registered and enabled";
        return Status::Enabled;
    case Platform::LoginItem::NotRegistered:
        break;
    }
    qCCritical(lcFinderSyncBroker) << "FinderSync broker login item still reports as not registered after registering";
    return Status::NotRegistered;
}

void FinderSyncBrokerRegistrar::reregisterAsync(const std::function<void(Status)> &callback)
{
    const Platform::LoginItem item = brokerLoginItem();
    // Checked before unregistering, so an item switched off is left untouched and the callback
    // runs before this function returns.
    if (item.status() == Platform::LoginItem::RequiresApproval) {
        qCWarning(lcFinderSyncBroker) << "Not restarting the FinderSync broker login item: it is switched off in System Settings, which is the "
                                         "user's decision to reverse";
        callback(Status::RequiresApproval);
        return;
    }
    qCInfo(lcFinderSyncBroker) << "Restarting the FinderSync broker login item";
    // An error is logged and nothing more: ensureRegistered() runs in either case, and the
    // callback gets the state it finds.
    item.unregisterAsync([callback](const QString &error) {
        if (!error.isEmpty())
            qCWarning(lcFinderSyncBroker).noquote() << "Could not unregister the FinderSync broker login item:" << error;
        // Queued to the application object, so that both the registering and the callback run on
        // the main thread, whichever thread reports the end of the unregistering.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [callback] { callback(ensureRegistered()); }, Qt::QueuedConnection);
    });
}

void FinderSyncBrokerRegistrar::openLoginItemsSettings()
{
    Platform::LoginItem::openSettings();
}

// The texts are worded to follow "login item is" in a log line.
QString FinderSyncBrokerRegistrar::describe(Status status)
{
    switch (status) {
    case Status::NotRegistered:
        return QStringLiteral("not registered");
    case Status::Enabled:
        return QStringLiteral("enabled");
    case Status::RequiresApproval:
        return QStringLiteral("switched off in System Settings");
    case Status::NotFound:
        return QStringLiteral("unknown to the system");
    }
    return QStringLiteral("unknown");
}

} // namespace Vyn::Mac
