/*
 * Plays the extension's side of the XPC link to the application, with its answers and its
 * misbehaviour set by options. accept() gives each connection a Link, which passes incoming
 * messages to handleMessage() along with the proxy back to that application. Account, ignore list
 * and file id lists are shared between connections under one mutex, and saveState() mirrors them
 * into a JSON file. Options can name selectors on which the process dies, replies with garbage or
 * withholds its reply.
 */
#include "fileproviderextension.h"

#include "xpc/fileproviderprotocols.h"
#include "xpc/xpcremoteproxy.h"

#include <QCborArray>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

#include <cstdlib>

namespace Vyn::Platform {

namespace {
Q_LOGGING_CATEGORY(lcFileProviderExtension, "holvane.fileprovider.extension", QtInfoMsg)
}

/// One connection's exported object: hands each message to the extension together with the way
/// back to the application on that connection.
class FileProviderExtension::Link : public XpcExportedObject
{
public:
    Link(const std::shared_ptr<FileProviderExtension> &extension, const std::shared_ptr<XpcRemoteProxy> &application)
        : _extension(extension)
        , _application(application)
    {
    }

    void handleMessage(const QString &selector, const QCborArray &arguments, const XpcReplyBlock &reply) override
    {
        _extension->handleMessage(selector, arguments, reply, *_application);
    }

private:
    // Shared ownership keeps the extension alive for as long as this exported object exists.
    std::shared_ptr<FileProviderExtension> _extension;
    std::shared_ptr<XpcRemoteProxy> _application;
};

FileProviderExtension::FileProviderExtension(const Options &options)
    : _options(options)
{
    // Writes the starting state, so that a configured state file is there before the first
    // connection.
    const QMutexLocker locker(&_mutex);
    saveState();
}

// The extension must already be owned by a shared_ptr, since shared_from_this() throws otherwise.
void FileProviderExtension::accept(const std::shared_ptr<XpcConnection> &connection)
{
    XpcInterface exported = Mac::FileProviderProtocols::clientCommunicationProtocol();
    // Garbage that the link lets through on this side: a number where the protocol wants a
    // string or a flag.
    for (const QString &selector : _options.garbageOn)
        exported = exported.withReplyArguments(selector, {XpcInterface::Type::UInt64});
    connection->setExportedInterface(exported);
    connection->setRemoteObjectInterface(Mac::FileProviderProtocols::appProtocol());
    auto application = connection->remoteObjectProxyWithErrorHandler([](const XpcError &error) {
        qCInfo(lcFileProviderExtension).noquote() << "Could not reach the application:" << error.description;
    });
    connection->setExportedObject(std::make_shared<Link>(shared_from_this(), application));
    // Comes after the setup because messages may arrive once the connection is resumed, and they
    // need the interfaces and the exported object in place.
    connection->resume();
    const QMutexLocker locker(&_mutex);
    ++_connections;
    saveState();
}

// The options are checked in a fixed order: a selector listed for both dying and garbage dies, and
// one listed for both garbage and hanging sends garbage.
void FileProviderExtension::handleMessage(const QString &selector, const QCborArray &arguments, const XpcReplyBlock &reply,
    const XpcRemoteProxy &application)
{
    if (_options.dieOn.contains(selector)) {
        qCInfo(lcFileProviderExtension).noquote() << "Dying on" << selector;
        // Ends the process at once, without destructors or exit handlers, so the caller gets no
        // reply and the state file keeps its last saved content.
        std::_Exit(3);
    }
    // The single integer matches the reply type that accept() declared for this selector. The
    // message is not recorded.
    if (_options.garbageOn.contains(selector)) {
        if (reply)
            reply({QCborValue(qint64(42))});
        return;
    }
    // Hanging withholds only the reply: account, ignore list and file id messages are still
    // recorded, saved and followed by their status reports.
    const bool hang = _options.hangOn.contains(selector);

    if (selector == QLatin1String("getFileProviderDomainIdentifierWithCompletionHandler:")) {
        // The claimed identifier is an option apart from domainIdentifier, which the status
        // reports and the state file carry, so the two can differ.
        if (!hang)
            reply({_options.claimedDomainIdentifier, QCborValue(QCborValue::Null)});
        return;
    }
    if (selector == QLatin1String("hasDirtyUserDataWithCompletionHandler:")) {
        if (!hang)
            reply({_options.dirtyUserData});
        return;
    }

    // Chosen under the lock but sent after its release, so that neither the reply nor the reports
    // run with the mutex held.
    QString statusWord;
    {
        const QMutexLocker locker(&_mutex);
        if (selector == QLatin1String("configureAccountWithUser:userId:serverUrl:password:userAgent:")) {
            _configured = true;
            // Arguments are read by position, in the order of the selector's parts. One that is
            // missing or not a string reads as an empty string.
            _user = arguments.at(0).toString();
            _userId = arguments.at(1).toString();
            _serverUrl = arguments.at(2).toString();
            _password = arguments.at(3).toString();
            _userAgent = arguments.at(4).toString();
            statusWord = QStringLiteral("SYNC_FINISHED");
        } else if (selector == QLatin1String("removeAccountConfig")) {
            _configured = false;
            _user.clear();
            _userId.clear();
            _serverUrl.clear();
            _password.clear();
            _userAgent.clear();
            statusWord = QStringLiteral("SYNC_PAUSED");
        } else if (selector == QLatin1String("setIgnoreList:")) {
            // The new list replaces the old one, so an empty array clears it.
            _ignoreList.clear();
            for (const QCborValue &pattern : arguments.at(0).toArray())
                _ignoreList.append(pattern.toString());
        } else if (selector == QLatin1String("processFileIdsChanged:completionHandler:")) {
            QList<qint64> ids;
            for (const QCborValue &id : arguments.at(0).toArray())
                ids.append(id.toInteger());
            _fileIdLists.append(ids);
            // One list is added per message, so dropping the oldest one is enough to stay within
            // the cap.
            if (_fileIdLists.size() > maxKeptFileIdLists)
                _fileIdLists.removeFirst();
        }
        // Saved before the reply goes out, so that a caller who has the reply finds the change in
        // the file.
        saveState();
    }
    if (reply && !hang)
        reply({_options.fileIdsHandled});
    // Configuring an account reports SYNC_PREPARING and then SYNC_FINISHED; removing it reports
    // SYNC_PAUSED alone. Other messages leave the word empty and report nothing.
    if (!statusWord.isEmpty()) {
        if (statusWord == QLatin1String("SYNC_FINISHED"))
            reportSyncStatus(application, QStringLiteral("SYNC_PREPARING"));
        reportSyncStatus(application, statusWord);
    }
}

void FileProviderExtension::reportSyncStatus(const XpcRemoteProxy &application, const QString &word) const
{
    application.send(QStringLiteral("reportSyncStatus:forDomainIdentifier:"), {word, _options.domainIdentifier});
}

// Callers hold the mutex, as the fields are read here without locking. An empty stateFile option
// turns saving off.
void FileProviderExtension::saveState() const
{
    if (_options.stateFile.isEmpty())
        return;
    QJsonArray fileIdLists;
    for (const auto &ids : _fileIdLists) {
        QJsonArray list;
        for (const qint64 id : ids)
            list.append(QString::number(id)); // JSON numbers lose 64-bit precision
        fileIdLists.append(list);
    }
    // Of the password, only whether one is set goes into the file.
    const QJsonObject state{
        {QStringLiteral("domainIdentifier"), _options.domainIdentifier},
        {QStringLiteral("connections"), _connections},
        {QStringLiteral("configured"), _configured},
        {QStringLiteral("user"), _user},
        {QStringLiteral("userId"), _userId},
        {QStringLiteral("serverUrl"), _serverUrl},
        {QStringLiteral("hasPassword"), !_password.isEmpty()},
        {QStringLiteral("userAgent"), _userAgent},
        {QStringLiteral("ignoreList"), QJsonArray::fromStringList(_ignoreList)},
        {QStringLiteral("fileIdLists"), fileIdLists},
    };
    QDir().mkpath(QFileInfo(_options.stateFile).path());
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a reader sees
    // either the old state or the new one, not half of it.
    QSaveFile file(_options.stateFile);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcFileProviderExtension).noquote() << "Cannot write" << _options.stateFile << file.errorString();
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(state).toJson());
    // commit() also fails when an earlier write did, which is why the result of write() is not
    // checked.
    if (!file.commit())
        qCWarning(lcFileProviderExtension).noquote() << "Cannot write" << _options.stateFile << file.errorString();
}

} // namespace Vyn::Platform
