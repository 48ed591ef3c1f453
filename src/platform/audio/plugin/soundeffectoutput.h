#pragma once

#include "audiooutput.h"

#include <QObject>

namespace Vyn::Platform {

/// The audio output plugin: plays sounds with Qt Multimedia, the only part of the program that links it.
class SoundEffectOutput : public QObject, public AudioOutput
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VYN_AUDIO_OUTPUT_IID)
    Q_INTERFACES(Vyn::Platform::AudioOutput)
public:
    [[nodiscard]] bool hasDevices() const override;
    [[nodiscard]] std::unique_ptr<AudioOutputSound> createSound(const QString &path) override;
};

} // namespace Vyn::Platform
