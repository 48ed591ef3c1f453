#pragma once

#include "accountstate.h"
#include "fileproviderxpcutils.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>

#include <functional>

namespace Vyn::Mac {

/**
 * The application's client of the File Provider extensions: one connection per domain, over which
 * each extension gets its account (and loses it again as the account's state changes), the active
 * exclude patterns and the server's lists of changed files, and is asked whether it answers and
 * whether it holds changes not yet uploaded. Made by FileProvider::configureXPC() where File
 * Provider is available; a GUI-thread object.
 *
 * Every wait for an extension's answer ends after one second at the latest (a dead or hanging
 * extension counts as not answering); a connection the extension breaks ends the wait at once.
 */
class FileProviderXPC : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit FileProviderXPC(QObject *parent = nullptr);
    ~FileProviderXPC() override;

    /// Whether the extension of the domain answers. A domain that failed a check without a retry
    /// left is not asked again for a minute, unless @p retry or @p reconfigure is set. When it does
    /// not answer, @p reconfigure first opens a new connection to it, and @p retry asks once more.
    [[nodiscard]] bool fileProviderDomainReachable(const QString &fileProviderDomainIdentifier, bool retry, bool reconfigure);
    /// Whether the domain holds local changes that are not yet uploaded; false when its extension
    /// does not say. May be called from another thread.
    [[nodiscard]] bool fileProviderDomainHasDirtyUserData(const QString &fileProviderDomainIdentifier) const;
    /// Hands the server's list of changed file ids to the domain's extension; true when it reports
    /// that it handled them.
    [[nodiscard]] bool processFileIdsChanged(const QString &fileProviderDomainIdentifier, const QList<qint64> &fileIds) const;

    /// The identifiers of the domains with a connection to their extension.
    [[nodiscard]] QStringList connectedDomainIdentifiers() const;
    /// Replaces the clock of the one-minute hold-off of fileProviderDomainReachable().
    void setClock(const Clock &clock);

public Q_SLOTS:
    /// Opens a connection to the extension of every domain, replacing the previous ones.
    void connectToFileProviderDomains();
    /// Sends every connected domain's extension its account.
    void authenticateFileProviderDomains();
    /// Sends the domain's extension its account, and follows the account's state from now on.
    void authenticateFileProviderDomain(const QString &fileProviderDomainIdentifier) const;
    /// Tells the domain's extension to forget its account.
    void unauthenticateFileProviderDomain(const QString &fileProviderDomainIdentifier) const;
    /// Reads the exclude files afresh and sends the active patterns to every connected domain.
    void setIgnoreList() const;

private Q_SLOTS:
    void slotAccountStateChanged(Vyn::AccountState::State state) const;

private:
    [[nodiscard]] FileProviderXPCUtils::RemoteService remoteService(const QString &fileProviderDomainIdentifier) const;
    /// Opens a new connection to the domain's extension; false when its account is gone.
    bool reconnectDomain(const QString &fileProviderDomainIdentifier);

    // The settings controller asks for dirty user data from its worker thread while the GUI
    // thread may be replacing connections.
    mutable QMutex _domainServicesMutex;
    QHash<QString, FileProviderXPCUtils::RemoteService> _domainServices;
    QHash<QString, QDateTime> _unreachableSince;
    Clock _clock;
};

} // namespace Vyn::Mac
