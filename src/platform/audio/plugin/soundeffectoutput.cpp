/*
 * Asks Qt for the current audio outputs on each call and makes a new sound object for each
 * request.
 */
#include "soundeffectoutput.h"

#include "soundeffectsound.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace Vyn::Platform {

bool SoundEffectOutput::hasDevices() const
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

std::unique_ptr<AudioOutputSound> SoundEffectOutput::createSound(const QString &path)
{
    return std::make_unique<SoundEffectSound>(path);
}

} // namespace Vyn::Platform
