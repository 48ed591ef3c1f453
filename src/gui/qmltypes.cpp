/*
 * Keeps one static table in which each row pairs a readable description of a type with a callable
 * that registers it with Qt. Small function templates build the rows, one template per kind of
 * registration, and register nothing while the table is filled. registerAll() runs the callables
 * once per process, and registrations() copies the descriptions out of the same rows, so the two
 * cannot disagree. A new type needs a row in entries(), and the row's place decides when it is
 * registered.
 */
#include "qmltypes.h"

#include "activity/activitydata.h"
#include "activity/activitylistmodel.h"
#include "activity/sortedactivitylistmodel.h"
#include "callstatechecker.h"
#include "emojimodel.h"
#include "fileactivitylistmodel.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/filedetails.h"
#include "filedetails/sharee.h"
#include "filedetails/shareemodel.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "governance/governancelabelslistmodel.h"
#include "governance/governancenetworkjob.h"
#include "integration/fileactionsmodel.h"
#include "notificationsoundplayer.h"
#include "share.h"
#include "libsync/clientsideencryptiontokenselector.h"
#include "libsync/theme.h"
#include "libsync/userstatus.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "syncconflictsmodel.h"
#include "systray.h"
#include "tray/syncstatussummary.h"
#include "tray/trayaccountappsmodel.h"
#include "tray/usermodel.h"
#include "userstatusselectormodel.h"
#include "wheelhandler.h"
#include "wizard/accountwizardcontroller.h"

#include <QAbstractItemModel>
#include <QQmlEngine>

#include <functional>

namespace Vyn::QmlTypes {

namespace {

using Kind = Registration::Kind;

// A row of the table: what registrations() reports and what registerAll() runs. The call is stored
// instead of made at once, so asking for the descriptions registers nothing.
struct Entry
{
    Registration registration;
    std::function<void()> registerType;
};

// The callable keeps the bare pointer, not a copy of the text, and runs after this function has
// returned. The name must therefore live as long as the table, as a string literal does.
template <typename T>
Entry creatable(const char *name)
{
    return {{Kind::Creatable, QString::fromLatin1(name), {}},
        [name] { qmlRegisterType<T>(moduleUri, majorVersion, minorVersion, name); }};
}

// The reason goes into the description and, once the callable runs, into Qt's registration, so
// both pointers must stay valid until then.
template <typename T>
Entry uncreatable(const char *name, const char *reason)
{
    return {{Kind::Uncreatable, QString::fromLatin1(name), QString::fromLatin1(reason)}, [name, reason] {
                qmlRegisterUncreatableType<T>(moduleUri, majorVersion, minorVersion, name, QString::fromLatin1(reason));
            }};
}

// This registers with Qt's meta-type system, so neither the module URI nor the version applies.
// The text has to match the spelling by which Qt looks the type up, for example "SharePtr" in a
// string-based signal signature.
template <typename T>
Entry metaType(const char *name)
{
    return {{Kind::MetaType, QString::fromLatin1(name), {}}, [name] { qRegisterMetaType<T>(name); }};
}

// The process-wide object itself in every engine; the engines never own it.
template <typename T>
Entry singleton(const char *name, T *(*instance)())
{
    return {{Kind::Singleton, QString::fromLatin1(name), {}}, [name, instance] {
                // The provider lambda below captures nothing, so it reaches the instance function
                // through this static. There is one static for each T, set when the first row of
                // that T is registered; a second row with the same T but another function would
                // still get the first one's object.
                static T *(*const processInstance)() = instance;
                qmlRegisterSingletonType<T>(moduleUri, majorVersion, minorVersion, name, [](QQmlEngine *, QJSEngine *) -> QObject * {
                    T *object = processInstance();
                    // An engine takes ownership of a singleton object from a provider unless told
                    // otherwise. Without this call, destroying one engine would delete an object
                    // that C++ code and other engines still use.
                    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
                    return object;
                });
            }};
}

// Creatable types first, then the uncreatable ones, the meta-types and the singletons; within each
// kind in the module's order.
const QList<Entry> &entries()
{
    // Built on the first call and kept for the rest of the run, so the reference handed out stays
    // valid.
    static const QList<Entry> table{
        creatable<SyncStatusSummary>("SyncStatusSummary"),
        creatable<UserStatusSelectorModel>("UserStatusSelectorModel"),
        creatable<CallStateChecker>("CallStateChecker"),
        creatable<NotificationSoundPlayer>("NotificationSoundPlayer"),
        creatable<EmojiModel>("EmojiModel"),
        creatable<ActivityListModel>("ActivityListModel"),
        creatable<SortedActivityListModel>("SortedActivityListModel"),
        creatable<WheelHandler>("WheelHandler"),
        creatable<SyncConflictsModel>("SyncConflictsModel"),
        creatable<AccountWizardController>("AccountWizardController"),
        creatable<Quick::DateFieldBackend>("DateFieldBackend"),
        creatable<FileDetails>("FileDetails"),
        creatable<ShareModel>("ShareModel"),
        creatable<SortedShareModel>("SortedShareModel"),
        creatable<ShareeModel>("ShareeModel"),
        creatable<FileActionsModel>("FileActionsModel"),
        creatable<GetGovernanceLabels>("GetGovernanceLabels"),
        creatable<GetAvailableGovernanceLabels>("GetAvailableGovernanceLabels"),
        creatable<ApplyGovernanceLabel>("ApplyGovernanceLabel"),
        creatable<DeleteGovernanceLabel>("DeleteGovernanceLabel"),
        creatable<GovernanceLabelsListModel>("GovernanceLabelsListModel"),
        creatable<FileActivityListModel>("FileActivityListModel"),

        uncreatable<QAbstractItemModel>("QAbstractItemModel", "QAbstractItemModel"),
        uncreatable<Activity>("activity", "Activity"),
        uncreatable<MurmelNotificationData>("murmelNotificationData", "MurmelNotificationData"),
        uncreatable<UnifiedSearchResultsListModel>("UnifiedSearchResultsListModel", "UnifiedSearchResultsListModel"),
        uncreatable<UserStatus>("userStatus", "Access to Status enum"),
        uncreatable<Sharee>("sharee", "Access to Type enum"),
        uncreatable<GovernanceNetworkJob>("GovernanceNetworkJob", "base abstract type for governance labels"),
        uncreatable<TypedGovernanceNetworkJob>("TypedGovernanceNetworkJob", "base abstract type for governance labels"),
        uncreatable<TypedWithLabelIdGovernanceNetworkJob>("TypedWithLabelIdGovernanceNetworkJob", "base abstract type for governance labels"),
        uncreatable<ClientSideEncryptionTokenSelector>("ClientSideEncryptionTokenSelector", "Access to the certificate selector"),

        metaType<ActivityListModel *>("ActivityListModel*"),
        metaType<SyncStatusSummary *>("SyncStatusSummary*"),
        metaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*"),
        metaType<UserStatus>("UserStatus"),
        metaType<SharePtr>("SharePtr"),
        metaType<ShareePtr>("ShareePtr"),
        metaType<Sharee>("Sharee"),
        metaType<ActivityList>("ActivityList"),
        metaType<FileActionsModel::QueryList>("FileActionsModel::QueryList"),

        singleton<UserModel>("UserModel", &UserModel::instance),
        singleton<Theme>("Theme", &Theme::instance),
        singleton<Systray>("Systray", &Systray::instance),
        singleton<TrayAccountAppsModel>("TrayAccountAppsModel", &TrayAccountAppsModel::instance),
    };
    return table;
}

} // namespace

void registerAll()
{
    // Initialising a function-local static runs the lambda exactly once, even if two threads
    // arrive together. The value true only gives the static something to hold.
    static const bool registered = [] {
        for (const Entry &entry : entries())
            entry.registerType();
        return true;
    }();
    Q_UNUSED(registered)
}

QList<Registration> registrations()
{
    // A fresh copy for each caller, who may change it freely and may ask before or after
    // registerAll().
    QList<Registration> result;
    for (const Entry &entry : entries())
        result.append(entry.registration);
    return result;
}

} // namespace Vyn::QmlTypes
