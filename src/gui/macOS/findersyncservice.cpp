/*
 * Turns the messages of the file manager's extensions into socket API work and the results into
 * CBOR replies. FinderSyncServiceDelegate picks a method by selector and checks that the service
 * or its socket API is there; status, menu and command work is then queued to the socket API's
 * thread and ends in the reply. For texts and menus, FinderSyncService runs a command by name with
 * a listener that collects the reply lines, then parses them. Connections share the delegate, so
 * the service clears its address there when it is destroyed. Until setSocketApi() is called, the
 * lookups give empty results.
 */
#include "findersyncservice.h"

#include "findersyncbrokeridentity.h"

#include "socketapi/socketapi.h"
#include "socketapi/socketlistener.h"

#include "platform/xpc/xpcconnection.h"

#include <QCborMap>
#include <QLoggingCategory>
#include <QMetaMethod>

#include <atomic>

namespace Vyn::Mac {

static Q_LOGGING_CATEGORY(lcFinderSyncService, "holvane.gui.macfindersyncservice", QtInfoMsg)

namespace {
enum FinderSyncErrorCode : qint64 { SocketApiUnavailable = 1, NoPaths = 3, MethodNotFound = 4, NotAllowed = 5 };

// The reply lines of one command handler call, kept instead of being written anywhere.
class ResponseCapturingListener : public SocketListener
{
public:
    // Const as in the base class, hence the mutable list below.
    void sendMessage(const QString &message, bool /*doWait*/) const override { lines.append(message); }
    mutable QStringList lines;
};

QCborValue finderSyncError(qint64 code, const QString &description)
{
    return Platform::XpcError{FinderSyncService::errorDomain(), code, description}.toCbor();
}

const QSet<QString> &finderSyncAllowedCommands()
{
    // The command name comes from the extension and finderSyncRunCommand() finds handlers by name,
    // so this set limits which of them an extension can start. Names match exactly, case included.
    // GET_STRINGS and GET_MENU_ITEMS are left out: the service runs those itself.
    static const QSet<QString> commands{QStringLiteral("SHARE"), QStringLiteral("LEAVESHARE"), QStringLiteral("COPY_PRIVATE_LINK"),
        QStringLiteral("EMAIL_PRIVATE_LINK"), QStringLiteral("OPEN_PRIVATE_LINK"), QStringLiteral("MAKE_AVAILABLE_LOCALLY"),
        QStringLiteral("MAKE_ONLINE_ONLY"), QStringLiteral("RESOLVE_CONFLICT"), QStringLiteral("DELETE_ITEM"), QStringLiteral("MOVE_ITEM"),
        QStringLiteral("LOCK_FILE"), QStringLiteral("UNLOCK_FILE"), QStringLiteral("ACTIVITY"), QStringLiteral("ENCRYPT"),
        QStringLiteral("COPYASPATH"), QStringLiteral("EDIT"), QStringLiteral("FILE_ACTIONS"), QStringLiteral("FILES_GOVERNANCE_LABELS")};
    return commands;
}

// Runs command_NAME(argument, listener) of the socket API; false when there is no such handler.
bool finderSyncRunCommand(SocketApi *socketApi, const QString &command, const QString &argument, ResponseCapturingListener *listener)
{
    // The signature must be in the meta-object's normalized form, without spaces, const or
    // reference: SHARE becomes command_SHARE(QString,SocketListener*). A handler is found if it is
    // a slot or otherwise invokable.
    const QByteArray signature = QByteArrayLiteral("command_") + command.toUtf8() + QByteArrayLiteral("(QString,SocketListener*)");
    const int index = socketApi->metaObject()->indexOfMethod(signature.constData());
    if (index < 0)
        return false;
    // A direct call, so the handler has returned when this returns, and the lines it sent by then
    // are in the listener; callers read them at once from a listener on their stack. A refused
    // invocation gives false as well.
    return socketApi->metaObject()->method(index).invoke(socketApi, Qt::DirectConnection, Q_ARG(QString, argument),
        Q_ARG(SocketListener *, listener));
}

// The lines between BEGIN and END of a reply frame that start with @p prefix, without it.
QStringList finderSyncFramedLines(const QStringList &lines, const QString &frame, const QString &prefix)
{
    // For the frame GET_STRINGS and the prefix STRING: the lines GET_STRINGS:BEGIN, STRING:a:b,
    // GET_STRINGS:END give one entry, a:b. Lines before BEGIN or with another prefix are skipped,
    // and without an END line the list is read to its end.
    QStringList entries;
    bool begun = false;
    for (const QString &line : lines) {
        if (line == frame + QStringLiteral(":END"))
            break;
        if (line == frame + QStringLiteral(":BEGIN"))
            begun = true;
        else if (begun && line.startsWith(prefix))
            entries.append(line.mid(prefix.size()));
    }
    return entries;
}
} // namespace

/// The exported object of every extension connection; it outlives its service when a connection
/// still holds it, and then answers with the "not available" errors.
class FinderSyncServiceDelegate : public Platform::XpcExportedObject, public std::enable_shared_from_this<FinderSyncServiceDelegate>
{
public:
    // Atomic because it is read on the link's thread while the service sets and clears it on its
    // own.
    std::atomic<FinderSyncService *> service = nullptr;

    void handleMessage(const QString &selector, const QCborArray &arguments, const Platform::XpcReplyBlock &reply) override
    {
        // Selectors are compared in full, colons included. A missing argument reads as undefined
        // and so becomes an empty string or list. Files and folders share one lookup.
        if (selector == QLatin1String("retrieveFileStatusForPath:completionHandler:")
            || selector == QLatin1String("retrieveFolderStatusForPath:completionHandler:"))
            retrieveStatus(arguments.at(0).toString(), reply);
        else if (selector == QLatin1String("getLocalizedStringsWithCompletionHandler:"))
            localizedStrings(reply);
        else if (selector == QLatin1String("getMenuItemsForPaths:completionHandler:"))
            menuItems(arguments.at(0).toArray().toVariantList(), reply);
        else if (selector == QLatin1String("executeMenuCommand:forPaths:completionHandler:"))
            executeCommand(arguments.at(0).toString(), arguments.at(1).toArray().toVariantList(), reply);
        else if (selector == QLatin1String("performHandshakeWithReply:"))
            handshake(reply);
    }

private:
    SocketApi *socketApi() const
    {
        FinderSyncService *current = service.load();
        // Null both when the service is gone and when it has no socket API, so callers need one
        // check.
        return current ? current->socketApi() : nullptr;
    }

    // Runs @p work on the socket API's thread with the service; dropped when the socket API is gone.
    void onSocketApiThread(SocketApi *api, std::function<void(FinderSyncService *)> work)
    {
        // The copy of shared_from_this() keeps this delegate alive until the queued call has run.
        // The service is read again there, because it may have been destroyed since the message
        // came in.
        QMetaObject::invokeMethod(api, [this, work, keep = shared_from_this()] {
            if (FinderSyncService *current = service.load())
                work(current);
        }, Qt::QueuedConnection);
    }

    void retrieveStatus(const QString &path, const Platform::XpcReplyBlock &reply)
    {
        qCDebug(lcFinderSyncService) << "FinderSync requesting file status for:" << path;
        SocketApi *api = socketApi();
        if (!api) {
            reply({QCborValue(QCborValue::Null), finderSyncError(SocketApiUnavailable, QStringLiteral("SocketApi not available"))});
            return;
        }
        onSocketApiThread(api, [path, reply](FinderSyncService *current) {
            const auto result = current->getFileStatus(path);
            if (result.found)
                qCDebug(lcFinderSyncService) << "Returning file status:" << result.status << "for:" << path;
            else
                qCDebug(lcFinderSyncService) << "File not in any sync folder:" << path;
            // A path outside the sync folders is no error: it gets the default status NOP with a
            // null error. Replies with a result carry two values, the result and the error, one of
            // them null.
            reply({result.status, QCborValue(QCborValue::Null)});
        });
    }

    void localizedStrings(const Platform::XpcReplyBlock &reply)
    {
        qCDebug(lcFinderSyncService) << "FinderSync requesting localized strings";
        FinderSyncService *current = service.load();
        // Fails for a missing service only; a service without a socket API gives an empty
        // dictionary and no error.
        if (!current) {
            reply({QCborValue(QCborValue::Null), finderSyncError(SocketApiUnavailable, QStringLiteral("Service not available"))});
            return;
        }
        const auto strings = current->getLocalizedStrings();
        QCborMap dictionary;
        for (auto it = strings.cbegin(); it != strings.cend(); ++it)
            dictionary.insert(it.key(), it.value());
        qCDebug(lcFinderSyncService) << "Returning" << dictionary.size() << "localized strings";
        reply({dictionary, QCborValue(QCborValue::Null)});
    }

    void menuItems(const QVariantList &pathValues, const Platform::XpcReplyBlock &reply)
    {
        // Tested before the socket API, so an empty selection gets NoPaths even while the socket
        // API is missing.
        if (pathValues.isEmpty()) {
            reply({QCborValue(QCborValue::Null), finderSyncError(NoPaths, QStringLiteral("No paths provided"))});
            return;
        }
        qCDebug(lcFinderSyncService) << "FinderSync requesting menu items for" << pathValues.size() << "paths";
        SocketApi *api = socketApi();
        if (!api) {
            reply({QCborValue(QCborValue::Null), finderSyncError(SocketApiUnavailable, QStringLiteral("SocketApi not available"))});
            return;
        }
        const QStringList paths = QVariant(pathValues).toStringList();
        onSocketApiThread(api, [paths, reply](FinderSyncService *current) {
            QCborArray items;
            for (const auto &entry : current->getMenuItems(paths)) {
                QCborMap item;
                for (auto it = entry.cbegin(); it != entry.cend(); ++it)
                    item.insert(it.key(), it.value());
                items.append(item);
            }
            qCDebug(lcFinderSyncService) << "Returning" << items.size() << "menu items";
            reply({items, QCborValue(QCborValue::Null)});
        });
    }

    void executeCommand(const QString &command, const QVariantList &pathValues, const Platform::XpcReplyBlock &reply)
    {
        const QStringList paths = QVariant(pathValues).toStringList();
        qCDebug(lcFinderSyncService) << "FinderSync executing command:" << command << "for" << paths.size() << "paths";
        SocketApi *api = socketApi();
        if (!api) {
            reply({finderSyncError(SocketApiUnavailable, QStringLiteral("SocketApi not available"))});
            return;
        }
        if (!finderSyncAllowedCommands().contains(command)) {
            qCWarning(lcFinderSyncService) << "Rejected disallowed command:" << command;
            reply({finderSyncError(NotAllowed, QStringLiteral("Command not allowed"))});
            return;
        }
        onSocketApiThread(api, [command, paths, reply](FinderSyncService *current) {
            ResponseCapturingListener listener;
            // The paths travel as one string joined with the socket API's separator. The listener
            // is there because handlers take one; its lines are dropped.
            if (!finderSyncRunCommand(current->socketApi(), command, paths.join(SocketApi::pathSeparator), &listener)) {
                qCWarning(lcFinderSyncService) << "Command execution failed (method not found):" << command;
                reply({finderSyncError(MethodNotFound, QStringLiteral("Command method not found"))});
                return;
            }
            qCDebug(lcFinderSyncService) << "Command executed successfully:" << command;
            // A null error says that the handler was called, not that the command had the wanted
            // effect.
            reply({QCborValue(QCborValue::Null)});
        });
    }

    static void handshake(const Platform::XpcReplyBlock &reply)
    {
        qCInfo(lcFinderSyncService) << "FinderSync extension handshake received; connection to app is live";
        if (reply)
            reply({});
    }
};

FinderSyncService::FinderSyncService(QObject *parent)
    : QObject(parent)
    , _delegate(std::make_shared<FinderSyncServiceDelegate>())
{
    qCDebug(lcFinderSyncService) << "Initializing finder sync service";
    qCDebug(lcFinderSyncService) << "FinderSyncService created";
    _delegate->service = this;
}

FinderSyncService::~FinderSyncService()
{
    qCDebug(lcFinderSyncService) << "FinderSyncService destroyed";
    _delegate->service = nullptr;
}

void FinderSyncService::setSocketApi(SocketApi *socketApi)
{
    // Not owned: the QPointer turns null when the socket API is destroyed, and the null tests in
    // the lookups rest on that.
    _socketApi = socketApi;
    qCDebug(lcFinderSyncService) << "SocketApi set for FinderSyncService";
}

SocketApi *FinderSyncService::socketApi() const
{
    return _socketApi;
}

std::shared_ptr<Platform::XpcExportedObject> FinderSyncService::delegate() const
{
    return _delegate;
}

QString FinderSyncService::errorDomain()
{
    return FinderSyncBrokerIdentity::bundleIdentifier() + QStringLiteral(".FinderSyncService");
}

FinderSyncService::FileStatus FinderSyncService::getFileStatus(const QString &path) const
{
    if (!_socketApi)
        return {};
    const auto fileData = SocketApi::FileData::get(path);
    if (!fileData.folder)
        return {};
    return {true, fileData.syncFileStatus().toSocketAPIString()};
}

QMap<QString, QString> FinderSyncService::getLocalizedStrings() const
{
    QMap<QString, QString> strings;
    if (!_socketApi)
        return strings;
    ResponseCapturingListener listener;
    finderSyncRunCommand(_socketApi, QStringLiteral("GET_STRINGS"), QString(), &listener);
    for (const QString &entry : finderSyncFramedLines(listener.lines, QStringLiteral("GET_STRINGS"), QStringLiteral("STRING:"))) {
        // Split at the first colon, so KEY:a:b gives the key KEY and the value a:b. A line without
        // a colon or with an empty key is skipped, and a repeated key keeps its last value.
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        if (colon > 0)
            strings.insert(entry.left(colon), entry.mid(colon + 1));
    }
    return strings;
}

QList<QMap<QString, QString>> FinderSyncService::getMenuItems(const QStringList &paths) const
{
    QList<QMap<QString, QString>> items;
    if (!_socketApi || paths.isEmpty())
        return items;
    ResponseCapturingListener listener;
    finderSyncRunCommand(_socketApi, QStringLiteral("GET_MENU_ITEMS"), paths.join(SocketApi::pathSeparator), &listener);
    for (const QString &entry : finderSyncFramedLines(listener.lines, QStringLiteral("GET_MENU_ITEMS"), QStringLiteral("MENU_ITEM:"))) {
        // Command and flags cannot contain a colon but the text can: SHARE:x:One: two splits into
        // four parts, and the parts from the third on are joined again to One: two. Fewer than
        // three parts are no menu entry.
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.size() < 3)
            continue;
        items.append({{QStringLiteral("command"), parts.at(0)}, {QStringLiteral("flags"), parts.at(1)},
            {QStringLiteral("text"), parts.mid(2).join(QLatin1Char(':'))}});
    }
    return items;
}

} // namespace Vyn::Mac
