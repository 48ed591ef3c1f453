// The platform backend of NotificationSoundPlayer: the system's audio player, or silence where
// the system has no audio output.

#include "notificationsoundplayer.h"

#include "platform/audio/audioplayer.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {

Q_LOGGING_CATEGORY(lcNotificationSoundPlayerBackend, "holvane.gui.notificationsoundplayer", QtInfoMsg)

// Receives the audio player's end report and passes it on, whatever the success flag says.
class HVNotificationSoundPlayerDelegate
{
public:
    void audioPlayerDidFinishPlaying(bool successfully)
    {
        Q_UNUSED(successfully)
        if (onFinished)
            onFinished();
    }

    std::function<void()> onFinished;
};

class MacBackend : public NotificationSoundPlayer::Backend
{
public:
    MacBackend()
        : _delegate(std::make_unique<HVNotificationSoundPlayerDelegate>())
    {
        _delegate->onFinished = [this] {
            if (finished)
                finished();
        };
    }

    ~MacBackend() override
    {
        _delegate->onFinished = nullptr;
        releasePlayer();
    }

    void setSource(const QString &path) override
    {
        releasePlayer();
        QString error;
        _player = Platform::AudioPlayer::createWithContentsOfFile(path, &error);
        if (!_player) {
            qCWarning(lcNotificationSoundPlayerBackend) << "Could not load sound from" << path << "-" << error;
            return;
        }
        HVNotificationSoundPlayerDelegate *delegate = _delegate.get();
        QObject::connect(_player.get(), &Platform::AudioPlayer::didFinishPlaying, _player.get(),
                         [delegate](bool successfully) { delegate->audioPlayerDidFinishPlaying(successfully); });
        _player->prepareToPlay();
    }

    void play(int loops) override
    {
        if (!_player)
            return;
        _player->setNumberOfLoops(loops - 1);
        _player->play();
    }

    void stop() override
    {
        if (_player)
            _player->stop();
    }

    bool handlesLoopsNatively() const override { return true; }
    bool needsLocalFilePath() const override { return true; }

private:
    void releasePlayer()
    {
        if (!_player)
            return;
        QObject::disconnect(_player.get(), nullptr, nullptr, nullptr);
        _player->stop();
        _player.reset();
    }

    std::unique_ptr<Platform::AudioPlayer> _player;
    std::unique_ptr<HVNotificationSoundPlayerDelegate> _delegate;
};

// Without an audio output: the sound is prepared as usual but plays silently and never ends by
// itself, like a sound the output could not load.
class SilentSoundBackend : public NotificationSoundPlayer::Backend
{
public:
    void setSource(const QString &path) override { Q_UNUSED(path) }
    void play(int loops) override { Q_UNUSED(loops) }
    void stop() override { }
    bool handlesLoopsNatively() const override { return true; }
    bool needsLocalFilePath() const override { return true; }
};

} // namespace

std::unique_ptr<NotificationSoundPlayer::Backend> createNotificationSoundPlayerBackend()
{
    if (!Platform::AudioPlayer::isOutputAvailable()) {
        qCInfo(lcNotificationSoundPlayerBackend) << "No audio output; notification sounds stay silent";
        return std::make_unique<SilentSoundBackend>();
    }
    return std::make_unique<MacBackend>();
}

} // namespace Vyn
