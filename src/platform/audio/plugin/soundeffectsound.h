#pragma once

#include "audiooutputsound.h"

#include <QSoundEffect>

namespace Vyn::Platform {

/// A sound played by Qt Multimedia's sound effect, which loads the file once and plays it from memory.
class SoundEffectSound : public AudioOutputSound
{
public:
    explicit SoundEffectSound(const QString &path);
    ~SoundEffectSound() override;

    void setLoopCount(int count) override;
    void play() override;
    void stop() override;
    [[nodiscard]] bool isPlaying() const override;
    [[nodiscard]] bool hasFailed() const override;

private:
    QSoundEffect _effect;
};

} // namespace Vyn::Platform
