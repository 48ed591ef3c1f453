#include "audioplayer.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace Vyn::Platform {

class AudioPlayerPrivate
{
public:
    QSoundEffect effect;
    int numberOfLoops = 0;
    // play() was called and neither stop() nor the end came since.
    bool awaitingEnd = false;
    // Counts play() and stop() calls, so that an end reported later belongs to its own play().
    quint64 generation = 0;
};

std::unique_ptr<AudioPlayer> AudioPlayer::createWithContentsOfFile(const QString &path, QString *errorString)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorString)
            *errorString = QCoreApplication::translate("AudioPlayer", "The file could not be opened: %1").arg(file.errorString());
        return nullptr;
    }
    // The output plays RIFF/WAVE files only.
    const QByteArray header = file.read(12);
    if (header.size() < 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE") {
        if (errorString)
            *errorString = QCoreApplication::translate("AudioPlayer", "The file is not a WAV sound.");
        return nullptr;
    }
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(path));
}

AudioPlayer::AudioPlayer(const QString &path)
    : d(std::make_unique<AudioPlayerPrivate>())
{
    d->effect.setSource(QUrl::fromLocalFile(path));
    connect(&d->effect, &QSoundEffect::playingChanged, this, [this] {
        // Read the state now: a stop() followed by play() may leave a stale change behind.
        if (d->effect.isPlaying() || !d->awaitingEnd)
            return;
        d->awaitingEnd = false;
        Q_EMIT didFinishPlaying(true);
    });
    connect(&d->effect, &QSoundEffect::statusChanged, this, [this] {
        if (d->effect.status() != QSoundEffect::Error || !d->awaitingEnd)
            return;
        d->awaitingEnd = false;
        Q_EMIT didFinishPlaying(false);
    });
}

AudioPlayer::~AudioPlayer()
{
    d->awaitingEnd = false;
    d->effect.stop();
}

bool AudioPlayer::isOutputAvailable()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

void AudioPlayer::setNumberOfLoops(int loops)
{
    d->numberOfLoops = std::max(0, loops);
}

int AudioPlayer::numberOfLoops() const
{
    return d->numberOfLoops;
}

void AudioPlayer::prepareToPlay()
{
    // The sound effect loads its source as soon as it is set.
}

void AudioPlayer::play()
{
    const quint64 generation = ++d->generation;
    d->awaitingEnd = false;
    d->effect.stop();
    d->effect.setLoopCount(d->numberOfLoops + 1);
    d->awaitingEnd = true;
    if (d->effect.status() == QSoundEffect::Error) {
        d->awaitingEnd = false;
        QMetaObject::invokeMethod(this, [this, generation] {
            if (generation == d->generation)
                Q_EMIT didFinishPlaying(false);
        }, Qt::QueuedConnection);
        return;
    }
    d->effect.play();
}

void AudioPlayer::stop()
{
    ++d->generation;
    d->awaitingEnd = false;
    d->effect.stop();
}

bool AudioPlayer::isPlaying() const
{
    return d->awaitingEnd;
}

} // namespace Vyn::Platform
