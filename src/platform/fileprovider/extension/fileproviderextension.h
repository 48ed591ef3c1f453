#pragma once

#include "xpc/xpcconnection.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace Vyn::Platform {

/**
 * What a File Provider domain's extension is to the application, without the files: it answers
 * the communication protocol for its one domain on every connection the application opens, keeps
 * what it is sent (the account, the ignore list, the changed file ids) and reports a status word
 * for each change of its account. The account's password is held in memory only.
 *
 * What it keeps is written, after every change, to a state file (private to the user) that tells
 * whether a password is held but never the password. Tests make it misbehave per message: hang
 * (no reply), die (the process exits) or answer garbage (a reply that breaks the protocol).
 */
class FileProviderExtension : public std::enable_shared_from_this<FileProviderExtension>
{
public:
    struct Options
    {
        QString domainIdentifier;
        /// The identifier it names when asked; its own domain's unless a test says otherwise.
        QString claimedDomainIdentifier;
        /// Where the state file goes; nowhere when empty.
        QString stateFile;
        bool dirtyUserData = false;
        bool fileIdsHandled = true;
        QSet<QString> hangOn;
        QSet<QString> dieOn;
        QSet<QString> garbageOn;
    };

    explicit FileProviderExtension(const Options &options);

    /// Sets up and resumes a connection of the application.
    void accept(const std::shared_ptr<XpcConnection> &connection);

    /// The most file id lists that the state file keeps (the latest ones).
    static constexpr qsizetype maxKeptFileIdLists = 64;

private:
    class Link;

    void handleMessage(const QString &selector, const QCborArray &arguments, const XpcReplyBlock &reply, const XpcRemoteProxy &application);
    void reportSyncStatus(const XpcRemoteProxy &application, const QString &word) const;
    /// Writes the state file; called with _mutex held.
    void saveState() const;

    const Options _options;
    mutable QMutex _mutex;
    int _connections = 0;
    bool _configured = false;
    QString _user;
    QString _userId;
    QString _serverUrl;
    QString _password;
    QString _userAgent;
    QStringList _ignoreList;
    QList<QList<qint64>> _fileIdLists;
};

} // namespace Vyn::Platform
