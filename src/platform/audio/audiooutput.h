#pragma once

#include "audiooutputsound.h"

#include <QString>
#include <QtPlugin>

#include <memory>

namespace Vyn::Platform {

/**
 * The interface of the audio output plugin: the plugin's root object implements it.
 *
 * Sound output lives in a plugin of its own, which the program loads at the first sound, so that
 * the libraries behind it are not loaded at every start. Defined in this header alone, like
 * AudioOutputSound.
 */
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    /// Whether the system has an audio output device to play on.
    [[nodiscard]] virtual bool hasDevices() const = 0;
    /// A sound that plays the (WAV) file at @p path; loading starts at once.
    [[nodiscard]] virtual std::unique_ptr<AudioOutputSound> createSound(const QString &path) = 0;
};

} // namespace Vyn::Platform

#define VYN_AUDIO_OUTPUT_IID "com.holvane.desktopclient.AudioOutput/1.0"
Q_DECLARE_INTERFACE(Vyn::Platform::AudioOutput, VYN_AUDIO_OUTPUT_IID)
