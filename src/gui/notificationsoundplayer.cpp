/*
 * Plays a sound through an exchangeable backend and keeps the loop count and the playing state
 * itself. play() hands over the source the first time it is needed, turning an embedded resource
 * into a real file if the backend requires a path. When the backend reports the end of playback, a
 * queued call on the player's thread either starts the next round or ends playback. The extracted
 * files are remembered for the whole process behind a mutex.
 */
#include "notificationsoundplayer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

namespace Vyn {

namespace {

Q_LOGGING_CATEGORY(lcNotificationSoundPlayer, "holvane.gui.notificationsoundplayer", QtInfoMsg)

// Resources already copied to disk, by resource path; shared by every player of the process.
QMutex soundPlayerCacheMutex;
// Read and changed only with the mutex held. An entry can outlive its file, so the file's
// existence is checked before a path is handed out.
QHash<QString, QString> soundPlayerExtractedFiles;

// Does not lock: the caller must already hold the mutex.
QString soundPlayerCacheAndReturn(const QString &resourcePath, const QString &filePath)
{
    soundPlayerExtractedFiles.insert(resourcePath, filePath);
    return filePath;
}

// A file-system copy of a resource: in the cache folder under a name that depends on the resource
// path and size (so later runs reuse it), else in a temporary file.
QString extractQrcToCache(const QString &resourcePath)
{
    // Held until the file is written, so two threads asking for the same resource cannot extract
    // it at the same time.
    const QMutexLocker locker(&soundPlayerCacheMutex);

    const auto cached = soundPlayerExtractedFiles.constFind(resourcePath);
    if (cached != soundPlayerExtractedFiles.constEnd()) {
        if (QFileInfo::exists(cached.value()))
            return cached.value();
        // The file has been removed since, for instance by a cache cleanup, so the entry is
        // dropped and the resource extracted again.
        soundPlayerExtractedFiles.erase(cached);
    }

    QFile resource(resourcePath);
    if (!resource.open(QIODevice::ReadOnly)) {
        qCWarning(lcNotificationSoundPlayer) << "Cannot open embedded resource" << resourcePath << ":" << resource.errorString();
        return {};
    }
    const QByteArray content = resource.readAll();
    resource.close();

    // The hash only forms a file name. The colon keeps path and size apart: without it, path "a1"
    // with size 2 and path "a" with size 12 would both feed in "a12".
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayLiteral("notificationsoundplayer:"));
    hash.addData(resourcePath.toUtf8());
    hash.addData(QByteArrayLiteral(":"));
    hash.addData(QByteArray::number(content.size()));
    const QString suffix = QFileInfo(resourcePath).suffix();
    const QString suffixPart = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    const QString name = QString::fromLatin1(hash.result().toHex()) + suffixPart;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/sounds");
    const QString target = folder + QLatin1Char('/') + name;

    if (QFileInfo::exists(target))
        return soundPlayerCacheAndReturn(resourcePath, target);

    if (QDir().mkpath(folder)) {
        // QSaveFile moves the finished file into place only on commit(). A broken write therefore
        // never leaves a partial target, which the existence check above would accept on later
        // runs. After a failure the code goes on to the temporary file.
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcNotificationSoundPlayer) << "Failed to open" << target << "for writing:" << file.errorString();
        } else if (file.write(content) == content.size() && file.commit()) {
            return soundPlayerCacheAndReturn(resourcePath, target);
        } else {
            qCWarning(lcNotificationSoundPlayer) << "Failed to write extracted sound to" << target << ":" << file.errorString();
        }
    } else {
        qCWarning(lcNotificationSoundPlayer) << "Cannot create cache directory" << folder
                                             << "for extracted sounds; falling back to QTemporaryFile";
    }

    QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/hv-sound-XXXXXX") + suffixPart);
    // The path is returned and cached, so the file has to outlive this local object.
    temporary.setAutoRemove(false);
    if (temporary.open() && temporary.write(content) == content.size()) {
        // Closing flushes the data before anyone opens the path.
        temporary.close();
        return soundPlayerCacheAndReturn(resourcePath, temporary.fileName());
    }
    qCWarning(lcNotificationSoundPlayer) << "Could not materialise embedded sound" << resourcePath << "to a filesystem path";
    return {};
}

} // namespace

NotificationSoundPlayer::Backend::~Backend() = default;

NotificationSoundPlayer::NotificationSoundPlayer(QObject *parent)
    : NotificationSoundPlayer(createNotificationSoundPlayerBackend(), parent)
{
}

// The backend may be null; play() then does nothing.
NotificationSoundPlayer::NotificationSoundPlayer(std::unique_ptr<Backend> backend, QObject *parent)
    : QObject(parent)
    , _backend(std::move(backend))
{
    bindBackend();
}

NotificationSoundPlayer::~NotificationSoundPlayer()
{
    if (_backend)
        _backend->stop();
}

void NotificationSoundPlayer::bindBackend()
{
    if (!_backend)
        return;
    // The end may be reported from another thread: handle it later, on ours, while we exist.
    const QPointer<NotificationSoundPlayer> player(this);
    // Even if the backend reports the end from inside play() or stop(), the handler runs only
    // after that call has returned.
    _backend->finished = [player] {
        if (player)
            QMetaObject::invokeMethod(player.data(), &NotificationSoundPlayer::onBackendPlaybackFinished, Qt::QueuedConnection);
    };
}

void NotificationSoundPlayer::setSource(const QString &source)
{
    if (source == _source)
        return;
    _source = source;
    // The backend gets the new source at the next play(); a sound already running is not touched.
    _sourceLoaded = false;
    Q_EMIT sourceChanged();
}

void NotificationSoundPlayer::setLoops(int loops)
{
    if (loops == _loops)
        return;
    _loops = loops;
    Q_EMIT loopsChanged();
}

void NotificationSoundPlayer::setPlaying(bool playing)
{
    if (playing == _playing)
        return;
    _playing = playing;
    Q_EMIT playingChanged();
}

void NotificationSoundPlayer::play()
{
    if (!_backend || _source.isEmpty() || _loops <= 0)
        return;

    // The flag is set only after success, so a source that could not be resolved is tried again at
    // the next play().
    if (!_sourceLoaded) {
        if (_backend->needsLocalFilePath()) {
            const QString path = resolveToFilesystemPath(_source);
            if (path.isEmpty())
                return;
            _backend->setSource(path);
        } else {
            _backend->setSource(_source);
        }
        _sourceLoaded = true;
    }

    if (_playing) {
        // From the start again, with the full count; still playing.
        _backend->stop();
        _remainingLoops = _loops;
        _backend->play(_loops);
        return;
    }
    _remainingLoops = _loops;
    setPlaying(true);
    _backend->play(_loops);
}

void NotificationSoundPlayer::stop()
{
    if (!_playing)
        return;
    _remainingLoops = 0;
    _backend->stop();
    // An end reported by the stopped backend arrives later through the queue, finds the player no
    // longer playing and is ignored.
    setPlaying(false);
}

void NotificationSoundPlayer::onBackendPlaybackFinished()
{
    if (!_playing)
        return;
    if (!_backend->handlesLoopsNatively()) {
        // With three loops, the first end finds 3, leaves 2 and plays again; the second finds 2,
        // leaves 1 and plays again; the third finds 1 and falls through to the end. A backend that
        // loops by itself skips this, and its single report ends playback.
        const int remaining = _remainingLoops--;
        if (remaining > 1) {
            _backend->play(_remainingLoops);
            return;
        }
    }
    _remainingLoops = 0;
    setPlaying(false);
}

QString NotificationSoundPlayer::resolveToFilesystemPath(const QString &source)
{
    if (source.isEmpty())
        return {};

    QString path;
    if (source.startsWith(QLatin1String("qrc://")))
        path = QLatin1Char(':') + source.mid(6);
    else if (source.startsWith(QLatin1String("qrc:")))
        path = QLatin1Char(':') + source.mid(4);
    else if (source.startsWith(QLatin1String("file://")))
        path = QUrl(source, QUrl::TolerantMode).toLocalFile();
    else
        path = source;

    if (path.startsWith(QLatin1Char(':')))
        return extractQrcToCache(path);
    if (QFileInfo::exists(path))
        return path;
    qCWarning(lcNotificationSoundPlayer) << "Sound source does not exist:" << source;
    return {};
}

} // namespace Vyn
