#pragma once

#include "filetagmodel.h"

#include "csync/syncjournalfilerecord.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace Vyn {

class Folder;

/**
 * The facts the file-details window shows of one synced file or folder: name, size, age and icon
 * from the file system, the lock state from the sync journal, and the file's tags from the
 * server (through a FileTagModel made for each load). Follows changes of the file on disk.
 *
 *     FileDetails { id: details; localPath: root.localPath }
 *     Label { text: details.sizeString + " · " + details.lastChangedString }
 */
class FileDetails : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString name READ name NOTIFY fileChanged)
    Q_PROPERTY(QString sizeString READ sizeString NOTIFY fileChanged)
    Q_PROPERTY(QString lastChangedString READ lastChangedString NOTIFY fileChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fileChanged)
    Q_PROPERTY(QString lockExpireString READ lockExpireString NOTIFY lockExpireStringChanged)
    Q_PROPERTY(bool isFolder READ isFolder NOTIFY isFolderChanged)
    Q_PROPERTY(Vyn::FileTagModel *fileTagModel READ fileTagModel NOTIFY fileTagModelChanged)
    Q_PROPERTY(bool sharingAvailable READ sharingAvailable NOTIFY fileChanged)

public:
    /// How often the text of a lock is brought up to date while the file is locked.
    static constexpr std::chrono::milliseconds lockRefreshInterval{6000};

    explicit FileDetails(QObject *parent = nullptr);

    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QString name() const { return _fileInfo.fileName(); }
    [[nodiscard]] QString sizeString() const;
    [[nodiscard]] QString lastChangedString() const;
    [[nodiscard]] QString iconUrl() const;
    [[nodiscard]] QString lockExpireString() const { return _lockExpireString; }
    [[nodiscard]] bool isFolder() const { return _fileInfo.isDir(); }
    [[nodiscard]] FileTagModel *fileTagModel() const { return _fileTagModel.get(); }
    [[nodiscard]] bool sharingAvailable() const { return _sharingAvailable; }

    /// "5 minute(s) ago" for a modification @p secondsAgo seconds back (negative: in the future).
    [[nodiscard]] static QString lastChangedText(qint64 secondsAgo);
    /// "Locked by Ann - Expires in 3 minute(s)" for a lock with @p secondsLeft seconds to go.
    [[nodiscard]] static QString lockText(const QString &ownerDisplayName, qint64 secondsLeft);

    /// Test seams: the time of day ages and lock expiries are measured from, and the lock refresh.
    void setNowForTesting(std::function<QDateTime()> now) { _now = std::move(now); }
    void setLockRefreshIntervalForTesting(std::chrono::milliseconds interval) { _lockRefreshTimer.setInterval(interval); }
    [[nodiscard]] bool lockRefreshRunning() const { return _lockRefreshTimer.isActive(); }

public Q_SLOTS:
    void setLocalPath(const QString &localPath);
    void refreshFileDetails();
    void updateLockExpireString();
    void updateFileTagModel();

Q_SIGNALS:
    void localPathChanged();
    void fileChanged();
    void lockExpireStringChanged();
    void isFolderChanged();
    void fileTagModelChanged();

private:
    QString _localPath;
    QFileInfo _fileInfo;
    QFileSystemWatcher _fileWatcher;
    QPointer<Folder> _folder;
    SyncJournalFileRecord _fileRecord;
    SyncJournalFileLockInfo _filelockState;
    QString _lockExpireString;
    QTimer _lockRefreshTimer;
    QLocale _locale;
    std::unique_ptr<FileTagModel> _fileTagModel;
    bool _sharingAvailable = true;
    std::function<QDateTime()> _now = &QDateTime::currentDateTimeUtc;
};

} // namespace Vyn
