#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Vyn {

/**
 * Plays a sound a given number of times: the incoming-call window rings with it.
 *
 * The source may be a resource ("qrc:" forms), a "file://" URL or a plain path. A backend that
 * needs a file on disk gets one: a resource is copied once into the cache folder. The end of a
 * playback reaches the player as a queued call on its own thread, and not at all once the player
 * is gone.
 */
class NotificationSoundPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int loops READ loops WRITE setLoops NOTIFY loopsChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)

public:
    /// The platform's player of one prepared sound.
    class Backend
    {
    public:
        virtual ~Backend();

        /// Prepares this sound for playing, replacing any earlier one.
        virtual void setSource(const QString &path) = 0;
        /// Plays the prepared sound from its start, `loops` times when it loops by itself.
        virtual void play(int loops) = 0;
        virtual void stop() = 0;
        /// True when play() repeats the sound by itself.
        [[nodiscard]] virtual bool handlesLoopsNatively() const = 0;
        /// True when setSource() needs a local file path rather than the source text.
        [[nodiscard]] virtual bool needsLocalFilePath() const = 0;

        /// Called by the backend when a playback has ended (never for stop()); may come from any
        /// thread.
        std::function<void()> finished;
    };

    explicit NotificationSoundPlayer(QObject *parent = nullptr);
    NotificationSoundPlayer(std::unique_ptr<Backend> backend, QObject *parent = nullptr);
    ~NotificationSoundPlayer() override;

    [[nodiscard]] QString source() const { return _source; }
    void setSource(const QString &source);
    [[nodiscard]] int loops() const { return _loops; }
    void setLoops(int loops);
    [[nodiscard]] bool playing() const { return _playing; }

    /// The file-system path of a source, empty when there is none: a resource is extracted into
    /// the cache folder (or, failing that, a temporary file) once per process and file.
    [[nodiscard]] static QString resolveToFilesystemPath(const QString &source);

public Q_SLOTS:
    void play();
    void stop();

Q_SIGNALS:
    void sourceChanged();
    void loopsChanged();
    void playingChanged();

private:
    void bindBackend();
    void setPlaying(bool playing);
    void onBackendPlaybackFinished();

    std::unique_ptr<Backend> _backend;
    QString _source;
    int _loops = 1;
    int _remainingLoops = 0;
    bool _playing = false;
    bool _sourceLoaded = false;
};

/// A new backend for this platform.
std::unique_ptr<NotificationSoundPlayer::Backend> createNotificationSoundPlayerBackend();

} // namespace Vyn
