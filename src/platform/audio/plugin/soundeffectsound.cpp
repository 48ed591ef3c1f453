/*
 * Adapts a QSoundEffect to the sound interface: calls pass straight through, and the effect's
 * signals run the callbacks that are set.
 */
#include "soundeffectsound.h"

#include <QUrl>

namespace Vyn::Platform {

SoundEffectSound::SoundEffectSound(const QString &path)
{
    // An error raised before the failed callback is assigned calls nothing; hasFailed() still
    // tells of it.
    _effect.setSource(QUrl::fromLocalFile(path));
    QObject::connect(&_effect, &QSoundEffect::playingChanged, &_effect, [this] {
        if (playingChanged)
            playingChanged();
    });
    QObject::connect(&_effect, &QSoundEffect::statusChanged, &_effect, [this] {
        if (_effect.status() == QSoundEffect::Error && failed)
            failed();
    });
}

SoundEffectSound::~SoundEffectSound()
{
    // Disconnected first, so that stopping the effect cannot run a callback during destruction.
    QObject::disconnect(&_effect, nullptr, nullptr, nullptr);
    _effect.stop();
}

void SoundEffectSound::setLoopCount(int count)
{
    _effect.setLoopCount(count);
}

void SoundEffectSound::play()
{
    _effect.play();
}

void SoundEffectSound::stop()
{
    _effect.stop();
}

bool SoundEffectSound::isPlaying() const
{
    return _effect.isPlaying();
}

bool SoundEffectSound::hasFailed() const
{
    return _effect.status() == QSoundEffect::Error;
}

} // namespace Vyn::Platform
