#pragma once

#include <QObject>
#include <QStringList>

namespace Vyn {

class Folder;
class SocketApi;

/**
 * The set of sync folders: creates them from the settings, schedules their syncs one at a time
 * and owns the socket API through which the file manager asks about them.
 *
 * A single instance, made on first use, that lives until the process ends.
 */
class FolderMan : public QObject
{
    Q_OBJECT
public:
    ~FolderMan() override;

    /// The folder manager; created without parent on first use, never null.
    static FolderMan *instance();

    /**
     * Lists the folder settings groups written by a newer version: a folder list whose own
     * version is 2 or more goes to @p deleteKeys, a folder whose version is above the highest
     * this program knows goes to @p ignoreKeys. Reads the settings file only.
     */
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    /// The highest settings version of a folder that this program understands.
    static constexpr int maxFolderSettingsVersion = 13;

    /// Whether scheduled syncs may start.
    void setSyncEnabled(bool enabled);
    [[nodiscard]] bool isSyncEnabled() const { return _syncEnabled; }

    /// The socket API of the file-manager integration; never null.
    [[nodiscard]] SocketApi *socketApi() const { return _socketApi; }

    /// Unloads and deletes every folder; returns how many there were.
    int unloadAndDeleteAllFolders();

    [[nodiscard]] bool appRestartRequired() const { return _appRestartRequired; }

public Q_SLOTS:
    /// Records that the application must restart once no sync runs.
    void slotScheduleAppRestart();

Q_SIGNALS:
    /// The sync state changed; a null folder stands for all of them.
    void folderSyncStateChange(Vyn::Folder *folder);

private:
    FolderMan();

    static FolderMan *_instance;
    SocketApi *_socketApi = nullptr;
    bool _syncEnabled = true;
    bool _appRestartRequired = false;
};

} // namespace Vyn
