#pragma once

#include "common/result.h"
#include "pinstate.h"
#include "syncfilestatus.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <optional>

namespace Vyn {

class Account;
class SyncFileItem;
class SyncJournalDb;

/// What a virtual-files plug-in needs to know about its folder, in this order.
struct VfsSetupParams
{
    QString filesystemPath; ///< the local root, with a trailing "/"
    QString displayName;
    QString alias;
    QString navigationPaneClsid; ///< with braces
    QString remotePath; ///< the remote root, with a trailing "/"
    QSharedPointer<Account> account;
    SyncJournalDb *journal = nullptr; ///< the folder's journal; outlives the plug-in's use of it
    QString providerName;
    QString providerVersion;
    bool multipleAccountsRegistered = false;
};

/**
 * A virtual-files plug-in: how a folder represents server files that are not downloaded.
 *
 * Every folder holds one, also with virtual files off. Pin states live in the folder's
 * journal. Plug-ins are made with createVfsFromPlugin().
 */
class Vfs : public QObject
{
    Q_OBJECT
public:
    /// The numbers are stored in the settings.
    enum Mode {
        Off = 0,
        WithSuffix = 1, ///< placeholders are small files with a name suffix
        WindowsCfApi = 2, ///< the platform's own placeholders; not available on this system
    };
    Q_ENUM(Mode)

    enum class AvailabilityError {
        DbError = 0,
        NoSuchItem = 1,
    };
    Q_ENUM(AvailabilityError)
    using AvailabilityResult = Result<VfsItemAvailability, AvailabilityError>;

    /// The text stored under "virtualFilesMode": "off", "suffix" or "wincfapi".
    static QString modeToString(Mode mode);
    /// The mode for a stored text; an error for anything else.
    static Result<Mode> modeFromString(const QString &text);
    /// Whether @p mode can be used for the local folder @p path; the error says why not.
    static Result<void> checkAvailability(const QString &path, Mode mode);

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    [[nodiscard]] virtual Mode mode() const = 0;
    /// The suffix of placeholder files; empty when placeholders keep their names.
    [[nodiscard]] virtual QString fileSuffix() const = 0;

    /// Starts the plug-in for a folder; the journal need not be open yet.
    void start(const VfsSetupParams &params);
    [[nodiscard]] const VfsSetupParams &params() const { return _setupParams; }
    /// Stops the plug-in (the folder keeps its files).
    virtual void stop() = 0;
    /// Forgets the folder's registration with the system, after stop().
    virtual void unregisterFolder() = 0;

    /// Whether the file manager offers "always available locally" / "free up space" entries.
    [[nodiscard]] virtual bool socketApiPinStateActionsShown() const = 0;
    /// Whether a file is being hydrated right now.
    [[nodiscard]] virtual bool isHydrating() const = 0;

    /// Refreshes the placeholder of @p filePath (absolute) from @p item.
    virtual Result<void> updateMetadata(const QString &filePath, const SyncFileItem &item) = 0;
    /// Whether @p filePath (absolute) is a placeholder that is not downloaded.
    [[nodiscard]] virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;

    /// Sets the pin state of a folder-relative path (no trailing "/"; the root is "").
    [[nodiscard]] virtual bool setItemPinState(const QString &folderPath, PinState state) = 0;
    /// The effective pin state of a folder-relative path; nothing on a journal error.
    [[nodiscard]] virtual std::optional<PinState> pinState(const QString &folderPath) = 0;
    /// The hydration state of a folder-relative path and everything below it.
    [[nodiscard]] virtual AvailabilityResult availability(const QString &folderPath) = 0;

public Q_SLOTS:
    /// Told the sync status of a file (absolute path), for plug-ins that show it.
    virtual void fileStatusChanged(const QString &systemFileName, Vyn::SyncFileStatus fileStatus) = 0;

Q_SIGNALS:
    void beginHydrating();
    void doneHydrating();
    void failureHydrating(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

    /// Pin states kept in the journal, for plug-ins that support them.
    bool setPinStateInDb(const QString &folderPath, PinState state);
    std::optional<PinState> pinStateInDb(const QString &folderPath);
    AvailabilityResult availabilityInDb(const QString &folderPath);

    VfsSetupParams _setupParams;
};

/// Whether a plug-in of @p mode exists in this build (Off always does).
bool isVfsPluginAvailable(Vfs::Mode mode);
/// The best mode a plug-in exists for; Off when none.
Vfs::Mode bestAvailableVfsMode();
/// A new plug-in of @p mode; null when there is none.
std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);

} // namespace Vyn
