#include "audioplayer.h"

#include "audiooutput.h"
#include "audiooutputloader.h"

#include <QCoreApplication>
#include <QFile>

namespace Vyn::Platform {

class AudioPlayerPrivate
{
public:
    // Null when the audio output plugin could not be loaded: the player then stays silent.
    std::unique_ptr<AudioOutputSound> sound;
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
    if (AudioOutput *output = AudioOutputLoader::output())
        d->sound = output->createSound(path);
    if (!d->sound)
        return;
    d->sound->playingChanged = [this] {
        // Read the state now: a stop() followed by play() may leave a stale change behind.
        if (d->sound->isPlaying() || !d->awaitingEnd)
            return;
        d->awaitingEnd = false;
        Q_EMIT didFinishPlaying(true);
    };
    d->sound->failed = [this] {
        if (!d->awaitingEnd)
            return;
        d->awaitingEnd = false;
        Q_EMIT didFinishPlaying(false);
    };
}

AudioPlayer::~AudioPlayer()
{
    d->awaitingEnd = false;
    if (d->sound) {
        d->sound->playingChanged = nullptr;
        d->sound->failed = nullptr;
        d->sound->stop();
    }
}

bool AudioPlayer::isOutputAvailable()
{
    const AudioOutput *output = AudioOutputLoader::output();
    return output && output->hasDevices();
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
    // The sound loads its file as soon as it is made.
}

void AudioPlayer::play()
{
    const quint64 generation = ++d->generation;
    d->awaitingEnd = false;
    if (!d->sound || d->sound->hasFailed()) {
        // Without an output, or with a sound it cannot load, playing ends at once, unsuccessfully.
        QMetaObject::invokeMethod(this, [this, generation] {
            if (generation == d->generation)
                Q_EMIT didFinishPlaying(false);
        }, Qt::QueuedConnection);
        return;
    }
    d->sound->stop();
    d->sound->setLoopCount(d->numberOfLoops + 1);
    d->awaitingEnd = true;
    d->sound->play();
}

void AudioPlayer::stop()
{
    ++d->generation;
    d->awaitingEnd = false;
    if (d->sound)
        d->sound->stop();
}

bool AudioPlayer::isPlaying() const
{
    return d->awaitingEnd;
}

} // namespace Vyn::Platform
