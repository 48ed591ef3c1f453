/*
 * Keeps the registered domains in one JSON file and their items in folders below the same
 * directory. A queued operation runs on the single worker thread: it takes an injected fault if
 * there is one, locks the storage mutex, loads the whole file, changes the list, saves it when
 * needed and calls the handler after unlocking. That last order matters because the mutex is not
 * recursive and domainState() locks it too, so a handler can query the registry without a
 * deadlock. Nothing is cached between operations, so registries over the same directory see each
 * other's changes.
 */
#include "fileproviderregistry.h"

#include "fileprovidermanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

#include <algorithm>

namespace Vyn::Platform {

namespace {

Q_LOGGING_CATEGORY(lcFileProviderRegistry, "holvane.platform.fileprovider", QtInfoMsg)

// Registries over the same directory may live side by side (two runs in one test); one lock for
// all keeps each read-change-write whole.
QMutex s_registryStorageMutex;

// The execute bit is needed to enter a folder, so the owner keeps all three rights and nobody else
// gets any.
constexpr auto registryDirectoryPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString fileProviderRegistryFile(const QString &storageDirectory)
{
    return storageDirectory + QStringLiteral("/domains.json");
}

// Succeeds for a folder that already exists and sets its permissions again. They apply to the last
// folder of the path, not to parents created on the way.
bool makeRegistryDirectory(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    QFile::setPermissions(path, registryDirectoryPermissions);
    return true;
}

FileProviderRegistry::DomainState domainStateFromJson(const QJsonObject &object)
{
    // Missing or wrongly typed values fall back to empty, false or 0, except connected, which
    // falls back to true: an entry without it loads as online.
    FileProviderRegistry::DomainState state;
    state.domain.identifier = object.value(QLatin1String("identifier")).toString();
    state.domain.displayName = object.value(QLatin1String("displayName")).toString();
    state.domain.supportsSyncingTrash = object.value(QLatin1String("supportsSyncingTrash")).toBool();
    state.connected = object.value(QLatin1String("connected")).toBool(true);
    state.disconnectionReason = object.value(QLatin1String("disconnectionReason")).toString();
    state.enumerationSignals = object.value(QLatin1String("enumerationSignals")).toInt();
    state.resolvedErrors = object.value(QLatin1String("resolvedErrors")).toInt();
    const QJsonObject items = object.value(QLatin1String("items")).toObject();
    for (auto it = items.constBegin(); it != items.constEnd(); ++it)
        state.items.insert(it.key(), it.value().toString());
    return state;
}

// The keys must stay the same as in domainStateFromJson(); one spelled differently would silently
// load as its default.
QJsonObject domainStateToJson(const FileProviderRegistry::DomainState &state)
{
    QJsonObject items;
    for (auto it = state.items.constBegin(); it != state.items.constEnd(); ++it)
        items.insert(it.key(), it.value());
    return {
        {QLatin1String("items"), items},
        {QLatin1String("identifier"), state.domain.identifier},
        {QLatin1String("displayName"), state.domain.displayName},
        {QLatin1String("supportsSyncingTrash"), state.domain.supportsSyncingTrash},
        {QLatin1String("connected"), state.connected},
        {QLatin1String("disconnectionReason"), state.disconnectionReason},
        {QLatin1String("enumerationSignals"), state.enumerationSignals},
        {QLatin1String("resolvedErrors"), state.resolvedErrors},
    };
}

// Gives the position of the first entry with exactly this identifier, or -1. Callers use the
// position to change the list in place.
qsizetype indexOfRegisteredDomain(const QList<FileProviderRegistry::DomainState> &domains, const QString &identifier)
{
    for (qsizetype i = 0; i < domains.size(); ++i) {
        if (domains.at(i).domain.identifier == identifier)
            return i;
    }
    return -1;
}

FileProviderError noSuchDomainError()
{
    return FileProviderError::make(FileProviderError::NoSuchDomain, QStringLiteral("The domain is not registered"));
}

} // namespace

// An identifier has to work as a single folder name under Roots. "a/b" would name a nested folder
// and ".." the parent, so both are refused, while "a..b" passes.
bool isValidFileProviderDomainIdentifier(const QString &identifier)
{
    if (identifier.isEmpty() || identifier == QLatin1String(".") || identifier == QLatin1String(".."))
        return false;
    return std::none_of(identifier.cbegin(), identifier.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
    });
}

FileProviderRegistry::FileProviderRegistry(const QString &storageDirectory)
    : _storageDirectory(QDir::cleanPath(storageDirectory))
{
    // One worker: the handlers of a registry run in the order of their calls, like a serial queue.
    _worker.setMaxThreadCount(1);
    // The worker thread is kept when idle instead of ending after a timeout.
    _worker.setExpiryTimeout(-1);
}

// Queued work captures this, so it must finish before the members go. Destroying a registry from
// one of its own handlers would wait for itself.
FileProviderRegistry::~FileProviderRegistry()
{
    _worker.waitForDone();
}

FileProviderRegistry *FileProviderRegistry::shared()
{
    // Built on the first call and then kept, so the application name must be set before that. A
    // later change of the name or of the environment has no effect.
    static FileProviderRegistry registry(stateHome() + QLatin1Char('/') + QCoreApplication::applicationName()
        + QStringLiteral("/file-provider"));
    return &registry;
}

QString FileProviderRegistry::stateHome()
{
    // An unset, empty or relative value is not absolute and leads to the default below the home
    // directory.
    const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (QDir::isAbsolutePath(stateHome))
        return QDir::cleanPath(stateHome);
    return QDir::homePath() + QStringLiteral("/.local/state");
}

void FileProviderRegistry::post(std::function<void()> work)
{
    _worker.start(std::move(work));
}

// Returns once the queue is empty and the last handler has finished. Called from a handler it
// would wait for itself.
void FileProviderRegistry::waitForIdle()
{
    _worker.waitForDone();
}

// Holds one fault per operation: a second call for the same operation, before the first fault is
// taken, replaces it.
void FileProviderRegistry::failNext(Operation operation, const FileProviderError &error)
{
    const QMutexLocker locker(&_faultsMutex);
    _faults.insert(operation, error);
}

// Removes the fault as it returns it, so it strikes once. When none is set, the default value
// means no error.
FileProviderError FileProviderRegistry::takeFault(Operation operation)
{
    const QMutexLocker locker(&_faultsMutex);
    return _faults.take(operation);
}

// Joins the parts without a check, so the identifier must have passed
// isValidFileProviderDomainIdentifier(). Entries that come from load() have.
QString FileProviderRegistry::rootPath(const QString &identifier) const
{
    return _storageDirectory + QStringLiteral("/Roots/") + identifier;
}

// The caller holds the storage mutex. The error is written only on failure, so it must come in
// empty, and callers must test it before saving: an empty list alone may mean a failed read.
QList<FileProviderRegistry::DomainState> FileProviderRegistry::load(FileProviderError *error) const
{
    QFile file(fileProviderRegistryFile(_storageDirectory));
    // No file yet means no domains, which is not an error; the first save creates it.
    if (!file.exists())
        return {};
    if (file.size() > maxRegistrySize || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcFileProviderRegistry) << "Cannot read the domain registry" << file.fileName();
        *error = FileProviderError::make(FileProviderError::StorageFailure, QStringLiteral("The domain registry cannot be read"));
        return {};
    }
    const QJsonArray array = QJsonDocument::fromJson(file.read(maxRegistrySize)).object().value(QLatin1String("domains")).toArray();
    QList<DomainState> domains;
    // Of several entries with one identifier the first is kept, and the next save drops the rest
    // from the file.
    for (const QJsonValue &value : array) {
        DomainState state = domainStateFromJson(value.toObject());
        // An entry that could not have been added is not a domain.
        if (isValidFileProviderDomainIdentifier(state.domain.identifier) && indexOfRegisteredDomain(domains, state.domain.identifier) < 0)
            domains.append(std::move(state));
    }
    return domains;
}

FileProviderError FileProviderRegistry::save(const QList<DomainState> &domains) const
{
    QJsonArray array;
    for (const DomainState &state : domains)
        array.append(domainStateToJson(state));
    // Writes to a temporary file that replaces the old one at commit, so a failure on the way
    // leaves the previous registry whole.
    QSaveFile file(fileProviderRegistryFile(_storageDirectory));
    // The order counts: the folder must exist before the file can be opened in it.
    if (!makeRegistryDirectory(_storageDirectory) || !file.open(QIODevice::WriteOnly)) {
        return FileProviderError::make(FileProviderError::StorageFailure, QStringLiteral("The domain registry cannot be written"));
    }
    // Narrowed before the content is written, so the data is not first exposed under wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject{{QLatin1String("domains"), array}}).toJson());
    // Also fails when an earlier write failed, which is why the result of write() is not looked
    // at.
    if (!file.commit()) {
        return FileProviderError::make(FileProviderError::StorageFailure, QStringLiteral("The domain registry cannot be written"));
    }
    return {};
}

// Reads the file on the calling thread without queueing, so it may run ahead of changes still
// waiting on the worker. It must not be called with the storage mutex held. The result is a copy.
std::optional<FileProviderRegistry::DomainState> FileProviderRegistry::domainState(const QString &identifier) const
{
    const QMutexLocker locker(&s_registryStorageMutex);
    FileProviderError error;
    const auto domains = load(&error);
    const qsizetype index = indexOfRegisteredDomain(domains, identifier);
    if (index < 0)
        return std::nullopt;
    return domains.at(index);
}

void FileProviderRegistry::getDomains(const DomainsHandler &handler)
{
    post([this, handler] {
        if (const FileProviderError fault = takeFault(Operation::GetDomains); fault.isError()) {
            handler({}, fault);
            return;
        }
        FileProviderError error;
        QList<FileProviderDomain> result;
        {
            const QMutexLocker locker(&s_registryStorageMutex);
            const auto domains = load(&error);
            for (const DomainState &state : domains)
                result.append(state.domain);
        }
        // Called outside the block so that the mutex is already free.
        handler(error.isError() ? QList<FileProviderDomain>() : result, error);
    });
}

void FileProviderRegistry::addDomain(const FileProviderDomain &domain, const ErrorHandler &handler)
{
    post([this, domain, handler] {
        if (const FileProviderError fault = takeFault(Operation::AddDomain); fault.isError()) {
            handler(fault);
            return;
        }
        if (!isValidFileProviderDomainIdentifier(domain.identifier)) {
            handler(FileProviderError::make(FileProviderError::InvalidArgument, QStringLiteral("The domain identifier is not valid")));
            return;
        }
        FileProviderError error;
        {
            const QMutexLocker locker(&s_registryStorageMutex);
            auto domains = load(&error);
            if (!error.isError()) {
                const qsizetype index = indexOfRegisteredDomain(domains, domain.identifier);
                if (index >= 0) {
                    // Adding a known identifier updates its description, such as the display name,
                    // and keeps the connection state, the counters and the item paths.
                    domains[index].domain = domain;
                } else {
                    DomainState state;
                    state.domain = domain;
                    domains.append(state);
                }
                error = save(domains);
            }
            // The domain counts as added once it is saved. A missing root is only logged, since
            // getUserVisibleUrl() creates it when asked.
            if (!error.isError() && !makeRegistryDirectory(rootPath(domain.identifier)))
                qCWarning(lcFileProviderRegistry) << "Cannot create the root folder of domain" << domain.identifier;
        }
        handler(error);
    });
}

QString FileProviderRegistry::preservedPathFor(const FileProviderDomain &domain) const
{
    // The display name is the account's; only its last segment names the folder.
    QString name = QFileInfo(domain.displayName).fileName();
    if (!isValidFileProviderDomainIdentifier(name))
        name = domain.identifier;
    // Counts up to the first free name: "Work", then "Work 2", then "Work 3". The link test is
    // needed because exists() follows links and reports a dangling one as absent. The caller holds
    // the storage mutex, so another registry in the process cannot pick the same name meanwhile.
    const QString base = _storageDirectory + QStringLiteral("/Preserved/") + name;
    QString path = base;
    for (int i = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++i)
        path = base + QStringLiteral(" %1").arg(i);
    return path;
}

void FileProviderRegistry::removeDomain(const FileProviderDomain &domain, FileProviderRemovalMode mode, const RemovalHandler &handler)
{
    post([this, domain, mode, handler] {
        if (const FileProviderError fault = takeFault(Operation::RemoveDomain); fault.isError()) {
            handler({}, fault);
            return;
        }
        FileProviderError error;
        QString preserved;
        {
            const QMutexLocker locker(&s_registryStorageMutex);
            auto domains = load(&error);
            // After a failed load the index is -1 too, but the next test leaves the storage error
            // in place instead of turning it into NoSuchDomain.
            const qsizetype index = error.isError() ? -1 : indexOfRegisteredDomain(domains, domain.identifier);
            if (!error.isError() && index < 0)
                error = noSuchDomainError();
            if (!error.isError()) {
                // The entry goes first and the files after it: if the save fails, the folder is
                // left untouched and the domain stays registered.
                domains.removeAt(index);
                error = save(domains);
            }
            if (!error.isError()) {
                // The identifier passed the check when the domain was added: the root is a folder
                // of the registry's own.
                const QString root = rootPath(domain.identifier);
                // Hidden and system entries count as items. Without those flags a folder with
                // nothing but dot files would look empty and be deleted.
                const bool holdsItems = !QDir(root).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
                if (mode == FileProviderRemovalMode::PreserveDirtyUserData && QFileInfo(root).isDir() && holdsItems) {
                    preserved = preservedPathFor(domain);
                    if (!makeRegistryDirectory(QFileInfo(preserved).path()) || !QDir().rename(root, preserved)) {
                        qCWarning(lcFileProviderRegistry) << "Cannot preserve the items of domain" << domain.identifier << "; they stay at" << root;
                        // A failed move does not fail the removal. The handler gets the old root
                        // as the preserved path, so the caller can still find the items.
                        preserved = root;
                    }
                } else {
                    // Reached for the other modes and for a root that is missing, empty or not a
                    // folder; the preserved path then stays empty.
                    QDir(root).removeRecursively();
                }
            }
        }
        handler(preserved, error);
    });
}

std::shared_ptr<FileProviderManager> FileProviderRegistry::managerForDomain(const FileProviderDomain &domain)
{
    // The check holds for this moment only. If the domain is removed later, the manager's
    // operations report NoSuchDomain. The lookup reads the file on the calling thread.
    if (domain.isNull() || !domainState(domain.identifier))
        return {};
    return std::make_shared<FileProviderManager>(this, domain);
}

// The shared path of operations that change one domain. The change runs on the worker with the
// storage mutex held, so it must only touch the state it is given and not call back into the
// registry.
void FileProviderRegistry::updateDomain(const QString &identifier, Operation operation,
    const std::function<void(DomainState &)> &change, const ErrorHandler &handler)
{
    post([this, identifier, operation, change, handler] {
        // An injected fault ends the operation before anything is read, so the change is not
        // applied.
        if (const FileProviderError fault = takeFault(operation); fault.isError()) {
            handler(fault);
            return;
        }
        FileProviderError error;
        {
            const QMutexLocker locker(&s_registryStorageMutex);
            auto domains = load(&error);
            const qsizetype index = error.isError() ? -1 : indexOfRegisteredDomain(domains, identifier);
            if (!error.isError() && index < 0)
                error = noSuchDomainError();
            if (!error.isError()) {
                // Alters only the list loaded here; if the save fails, the change is gone and the
                // file keeps the old state.
                change(domains[index]);
                error = save(domains);
            }
        }
        handler(error);
    });
}

void FileProviderRegistry::setItemPath(const QString &domainIdentifier, const QString &itemIdentifier, const QString &relativePath,
    const ErrorHandler &handler)
{
    // The cleaned form is tested and stored: "docs/../a.txt" is kept as "a.txt", while "../a.txt"
    // is refused. Setting a path for a known item replaces the earlier one.
    const QString clean = QDir::cleanPath(relativePath);
    if (itemIdentifier.isEmpty() || !isItemPath(clean)) {
        post([handler] {
            handler(FileProviderError::make(FileProviderError::InvalidArgument, QStringLiteral("The item path leaves the domain's folder")));
        });
        return;
    }
    updateDomain(domainIdentifier, Operation::SetItemPath, [itemIdentifier, clean](DomainState &state) {
        state.items.insert(itemIdentifier, clean);
    }, handler);
}

bool FileProviderRegistry::isItemPath(const QString &path)
{
    // Cleaning folds inner steps first, so any way out ends up at the front: "a/../../b" becomes
    // "../b" and is refused. A name such as "..b" stays allowed, because only ".." itself or a
    // leading "../" is matched.
    const QString clean = QDir::cleanPath(path);
    return !clean.isEmpty() && !QDir::isAbsolutePath(clean) && clean != QLatin1String(".") && clean != QLatin1String("..")
        && !clean.startsWith(QLatin1String("../"));
}

void FileProviderRegistry::setExtensionProgram(const QString &program, const QStringList &arguments, bool launch)
{
    // The three values change together under the lock that getServiceWithName() takes to read
    // them. They count from its next lookup; an extension already running is not affected.
    const QMutexLocker locker(&_extensionMutex);
    _extensionProgram = program;
    _extensionArguments = arguments;
    _launchesExtension = launch;
}

} // namespace Vyn::Platform
