#pragma once

#include "fileprovidertypes.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace Vyn::Platform {

class FileProviderManager;

/**
 * The application's File Provider domains, as the system keeps them: a registry persisted in one
 * file, so that the domains outlive the program and every instance over the same directory sees
 * the same set. Nothing is cached; each operation reads the file afresh.
 *
 * Layout of the storage directory (private to the user):
 *
 *     domains.json            the registered domains and the state of each
 *     Roots/<identifier>      a domain's root folder as the user sees it
 *     Preserved/<name>        items that a removal kept
 *
 * Operations complete asynchronously: each handler runs once, on the registry's worker thread and
 * never inside the call, so that callers may wait for it (waitForCompletion). The handlers of one
 * registry run one after the other, in the order of their calls.
 *
 * Tests inject faults per operation (failNext).
 */
class FileProviderRegistry
{
public:
    enum class Operation {
        GetDomains,
        AddDomain,
        RemoveDomain,
        Disconnect,
        Reconnect,
        SignalEnumerator,
        GetUserVisibleUrl,
        SignalErrorResolved,
        GetService,
        SetItemPath,
    };

    /// What the registry remembers of a domain besides its name.
    struct DomainState
    {
        FileProviderDomain domain;
        bool connected = true;
        /// Why the domain is disconnected; empty while connected.
        QString disconnectionReason;
        /// How often a re-enumeration of the working set was asked for.
        int enumerationSignals = 0;
        /// How often an error was reported resolved.
        int resolvedErrors = 0;
        /// Where the extension shows its items: identifier to path inside the root folder.
        QHash<QString, QString> items;
    };

    using DomainsHandler = std::function<void(const QList<FileProviderDomain> &domains, const FileProviderError &error)>;
    using ErrorHandler = std::function<void(const FileProviderError &error)>;
    using RemovalHandler = std::function<void(const QString &preservedPath, const FileProviderError &error)>;

    /// A registry over @p storageDirectory, created when needed.
    explicit FileProviderRegistry(const QString &storageDirectory);
    ~FileProviderRegistry();
    FileProviderRegistry(const FileProviderRegistry &) = delete;
    FileProviderRegistry &operator=(const FileProviderRegistry &) = delete;

    /// The registry of this program: "file-provider" in the program's folder of the state
    /// directory.
    static FileProviderRegistry *shared();
    /// The XDG state directory: $XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
    [[nodiscard]] static QString stateHome();
    /// The longest registry file that is read; a longer one counts as damaged.
    static constexpr qint64 maxRegistrySize = 1024 * 1024;

    [[nodiscard]] QString storageDirectory() const { return _storageDirectory; }

    /// All registered domains, in the order they were added.
    void getDomains(const DomainsHandler &handler);
    /// Registers the domain; a domain whose identifier is registered gets the new display name.
    /// An identifier that is not a single file name is refused.
    void addDomain(const FileProviderDomain &domain, const ErrorHandler &handler);
    /// Unregisters the domain and deletes its root folder, or (PreserveDirtyUserData) moves a root
    /// folder that holds anything to a preserved location, whose path the handler receives.
    void removeDomain(const FileProviderDomain &domain, FileProviderRemovalMode mode, const RemovalHandler &handler);
    /// The manager of a registered domain; null for a domain that is not registered.
    [[nodiscard]] std::shared_ptr<FileProviderManager> managerForDomain(const FileProviderDomain &domain);

    /// Records where the domain's extension shows the item, as a path inside the domain's root
    /// folder; what the extension does when it enumerates an item. A path that leaves the root is
    /// refused.
    void setItemPath(const QString &domainIdentifier, const QString &itemIdentifier, const QString &relativePath,
        const ErrorHandler &handler);

    /// The program that is every domain's extension: only it may serve a domain's services (see
    /// FileProviderExtensionService). With @p launch it is started, as the system would, when a
    /// service of a domain is asked for and no extension serves it yet, with "--domain IDENTIFIER"
    /// and @p arguments. None by default: then any program of the link's allow-list may serve.
    void setExtensionProgram(const QString &program, const QStringList &arguments = {}, bool launch = true);
    /// How long a service request waits for a started extension to offer its services.
    static constexpr int extensionStartWaitMs = 5000;

    /// The state of the registered domain with the identifier, read now and without waiting.
    [[nodiscard]] std::optional<DomainState> domainState(const QString &identifier) const;
    /// The root folder of the domain with the identifier (it need not exist).
    [[nodiscard]] QString rootPath(const QString &identifier) const;

    /// The next call of @p operation fails with @p error and changes nothing.
    void failNext(Operation operation, const FileProviderError &error);
    /// Waits until every handler issued so far has run.
    void waitForIdle();

private:
    friend class FileProviderManager;

    /// Runs @p work on the worker thread.
    void post(std::function<void()> work);
    /// The injected fault for the operation, consumed; none when the code is 0.
    FileProviderError takeFault(Operation operation);
    /// Changes the state of a registered domain on the worker thread; the handler gets
    /// NoSuchDomain when it is gone.
    void updateDomain(const QString &identifier, Operation operation, const std::function<void(DomainState &)> &change,
        const ErrorHandler &handler);

    [[nodiscard]] QList<DomainState> load(FileProviderError *error) const;
    [[nodiscard]] FileProviderError save(const QList<DomainState> &domains) const;
    [[nodiscard]] QString preservedPathFor(const FileProviderDomain &domain) const;
    /// Whether @p path names an item inside a domain's root folder: relative, not leaving it.
    [[nodiscard]] static bool isItemPath(const QString &path);

    QString _storageDirectory;
    QThreadPool _worker;
    mutable QMutex _faultsMutex;
    QHash<Operation, FileProviderError> _faults;
    mutable QMutex _extensionMutex;
    QString _extensionProgram;
    QStringList _extensionArguments;
    bool _launchesExtension = false;
};

/// Whether @p identifier may name a domain (and the folders named after it): not empty, not "."
/// or "..", no separator and no control character.
[[nodiscard]] bool isValidFileProviderDomainIdentifier(const QString &identifier);

} // namespace Vyn::Platform
