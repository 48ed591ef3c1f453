/*
 * Drives NotificationSoundPlayer through a fake backend that writes each request into a log, so a
 * test can compare the exact order of calls. The backend is handed to the player, while the log on
 * the test's stack keeps a plain pointer to it, through which a test reports the end of a
 * playback. Such an end takes effect only after the event loop has run, so tests process events
 * before they look at the outcome. Further tests resolve embedded sounds into real files in the
 * cache folder, and the last two use the platform's own player and the default backend.
 */
#include "notificationsoundplayer.h"
#include "platform/audio/audioplayer.h"
#include "soundloads.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Vyn;

namespace {

// Written with three slashes on purpose of comparison: the extraction test also resolves the
// spelling with one slash and expects the same file.
const QString soundTestRingtone = QStringLiteral("qrc:///client/theme/call-notification.wav");

// What a backend was asked to do, in order.
struct SoundTestLog
{
    // Entries read "source <path>", "play <loops>" or "stop". The tests compare these texts
    // literally, so the format here and the expected lists must change together.
    QStringList calls;
    // Not owned. The backend enters itself here when it is built and sets this back to null when
    // it is destroyed.
    NotificationSoundPlayer::Backend *backend = nullptr;
};

// Records requests and plays nothing. The two flags given at construction decide what it says
// about looping and file paths, so one class can stand for each kind of backend the player has to
// deal with.
class SoundTestBackend : public NotificationSoundPlayer::Backend
{
public:
    // The log must outlive the backend, because the destructor writes to it. Tests therefore
    // declare the log before the player, which makes the player go first at the end of the scope.
    SoundTestBackend(SoundTestLog *log, bool nativeLoops, bool localPath)
        : _log(log)
        , _nativeLoops(nativeLoops)
        , _localPath(localPath)
    {
        _log->backend = this;
    }
    ~SoundTestBackend() override { _log->backend = nullptr; }

    // Keeps the path as received, which shows whether the player passed the source through or
    // replaced it with a file path.
    void setSource(const QString &path) override { _log->calls.append(QStringLiteral("source ") + path); }
    // The number is whatever the player asks for: the full count at the start, or the rounds still
    // left when the player does the looping itself.
    void play(int loops) override { _log->calls.append(QStringLiteral("play %1").arg(loops)); }
    void stop() override { _log->calls.append(QStringLiteral("stop")); }
    bool handlesLoopsNatively() const override { return _nativeLoops; }
    bool needsLocalFilePath() const override { return _localPath; }

    // The platform reports the end of a playback.
    void end()
    {
        // Does nothing as long as no callback has been attached.
        if (finished)
            finished();
    }

private:
    SoundTestLog *_log;
    bool _nativeLoops;
    bool _localPath;
};

// The defaults describe a backend that loops by itself and needs a real file. Tests of the
// player's own counting pass false for both, so that a source such as "bell.wav" need not exist.
std::unique_ptr<NotificationSoundPlayer> soundTestPlayer(SoundTestLog *log, bool nativeLoops = true, bool localPath = true)
{
    return std::make_unique<NotificationSoundPlayer>(std::make_unique<SoundTestBackend>(log, nativeLoops, localPath));
}

// Reports one end and lets the player handle it before returning. The player must still be alive,
// since the log's backend pointer is null afterwards.
void soundTestEnd(SoundTestLog &log)
{
    static_cast<SoundTestBackend *>(log.backend)->end();
    QCoreApplication::processEvents();
}

// Worked out here separately from the player, so the path checks compare against an independent
// value. The extraction test deletes this folder with all its content.
QString soundCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/sounds");
}

} // namespace

// The notification-sound player: when it asks its backend to play, how often, and the files it
// hands over.
class TestNotificationSoundPlayer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once after the last test. Resolving the ringtone gives the path of its copy on disk,
    // and extracts it again if a test has removed it.
    void cleanupTestCase() { Test::waitForSoundLoads(NotificationSoundPlayer::resolveToFilesystemPath(soundTestRingtone)); }

    void nothingToPlay_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("loops");
        QTest::newRow("no source") << QString() << 3;
        QTest::newRow("no loops") << soundTestRingtone << 0;
        QTest::newRow("negative loops") << soundTestRingtone << -1;
    }
    // Without a source, or with a count below one, play() leaves both the state and the backend
    // alone. The log stays empty even where a valid source was set, so setSource() alone hands
    // nothing to the backend.
    void nothingToPlay()
    {
        QFETCH(QString, source);
        QFETCH(int, loops);
        SoundTestLog log;
        auto player = soundTestPlayer(&log);
        player->setSource(source);
        player->setLoops(loops);
        QSignalSpy playing(player.get(), &NotificationSoundPlayer::playingChanged);
        player->play();
        QVERIFY(!player->playing());
        QCOMPARE(playing.size(), 0);
        QVERIFY(log.calls.isEmpty());
    }

    // With native looping the whole count goes out in one request, and a single reported end
    // finishes the playback, whatever the count was.
    void aLoopingBackendPlaysOnceAndEndsOnce()
    {
        SoundTestLog log;
        auto player = soundTestPlayer(&log);
        player->setSource(soundTestRingtone);
        player->setLoops(9);
        QSignalSpy playing(player.get(), &NotificationSoundPlayer::playingChanged);
        player->play();
        QVERIFY(player->playing());
        QCOMPARE(log.calls.size(), 2);
        // Only the folder is checked: the backend needs a file, so the resource address must have
        // been replaced by the path of a copy in the cache.
        QVERIFY(log.calls.at(0).startsWith(QStringLiteral("source ") + soundCacheFolder()));
        QCOMPARE(log.calls.at(1), QStringLiteral("play 9"));

        // The end is handled later, on the player's thread.
        static_cast<SoundTestBackend *>(log.backend)->end();
        // Still true, because the report has only been queued so far.
        QVERIFY(player->playing());
        QCoreApplication::processEvents();
        QVERIFY(!player->playing());
        // One change to playing and one back.
        QCOMPARE(playing.size(), 2);
        // No further "play" was logged, so the player did not count the nine rounds a second time.
        QCOMPARE(log.calls.size(), 2);
    }

    // Here the player counts. Each end uses up one round and leads to a new request with the rest:
    // 3 at the start, 2 after the first end, 1 after the second, and nothing after the third. The
    // source is handed over just once.
    void aBackendWithoutLoopsIsAskedAgainUntilTheCountIsUsed()
    {
        SoundTestLog log;
        auto player = soundTestPlayer(&log, false, false);
        player->setSource(QStringLiteral("bell.wav"));
        player->setLoops(3);
        QSignalSpy playing(player.get(), &NotificationSoundPlayer::playingChanged);
        player->play();
        soundTestEnd(log);
        soundTestEnd(log);
        QVERIFY(player->playing());
        soundTestEnd(log);
        QVERIFY(!player->playing());
        // A backend that needs no file gets the source as it stands.
        QCOMPARE(log.calls, (QStringList{QStringLiteral("source bell.wav"), QStringLiteral("play 3"), QStringLiteral("play 2"),
                                QStringLiteral("play 1")}));
        // The state stays true between rounds, so three rounds still give only two signals, one at
        // the start and one at the finish.
        QCOMPARE(playing.size(), 2);
    }

    void playWhilePlayingStartsOver()
    {
        SoundTestLog log;
        auto player = soundTestPlayer(&log, false, false);
        player->setSource(QStringLiteral("bell.wav"));
        player->setLoops(3);
        player->play();
        soundTestEnd(log);
        // Spy and empty log begin after the first round has ended, with two rounds left, so the
        // checks below see the restart alone.
        QSignalSpy playing(player.get(), &NotificationSoundPlayer::playingChanged);
        log.calls.clear();
        player->play();
        // The restart stops the running round and asks for 3 again, not for the 2 that were left.
        // The source is unchanged and is not sent again.
        QCOMPARE(log.calls, (QStringList{QStringLiteral("stop"), QStringLiteral("play 3")}));
        // Playing was true before and after, so listeners hear nothing of the restart.
        QCOMPARE(playing.size(), 0);
        // The full count again: two ends leave it playing.
        soundTestEnd(log);
        soundTestEnd(log);
        QVERIFY(player->playing());
    }

    void stopEndsAtOnceAndLateEndsChangeNothing()
    {
        SoundTestLog log;
        auto player = soundTestPlayer(&log, false, false);
        player->setSource(QStringLiteral("bell.wav"));
        player->setLoops(2);
        player->play();
        QSignalSpy playing(player.get(), &NotificationSoundPlayer::playingChanged);
        // An end already on its way when the user stops.
        static_cast<SoundTestBackend *>(log.backend)->end();
        // The queued end must be dropped here. With a count of 2 it would otherwise ask for "play
        // 1" and start the sound again after the user stopped it.
        player->stop();
        QVERIFY(!player->playing());
        // stop() reports the change itself, without waiting for the backend or the event loop.
        QCOMPARE(playing.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(playing.size(), 1);
        QCOMPARE(log.calls.last(), QStringLiteral("stop"));
        QCOMPARE(log.calls.count(QStringLiteral("play 1")), 0);

        // An end reported after the player is gone reaches nobody.
        player->play();
        auto *backend = static_cast<SoundTestBackend *>(log.backend);
        // The callback is copied first because the backend goes away together with the player.
        // Calling the copy then stands for a platform that reports late; it must not reach the
        // destroyed player.
        auto finished = backend->finished;
        player.reset();
        finished();
        QCoreApplication::processEvents();
    }

    void fileSources()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("bell.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Four bytes are enough, since the fake backend never decodes the file.
        file.write("RIFF");
        file.close();

        SoundTestLog log;
        auto player = soundTestPlayer(&log);
        // The source is a file URL, whereas the backend is expected to get the plain path. No
        // count is set, so this also shows that the default count lets a sound play.
        player->setSource(QUrl::fromLocalFile(path).toString());
        player->play();
        QCOMPARE(log.calls.value(0), QStringLiteral("source ") + path);
        QVERIFY(player->playing());
        player->stop();

        // A missing file: nothing plays, and the next play tries again.
        log.calls.clear();
        const QString missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.wav"))).toString();
        // Registered before the source is set, since Qt Test has to know the message before it
        // appears. The test fails if this exact warning does not come.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Sound source does not exist: \"%1\"").arg(missing)));
        player->setSource(missing);
        player->play();
        QVERIFY(!player->playing());
        QVERIFY(log.calls.isEmpty());
    }

    void resourcesAreExtractedOnceIntoTheCache()
    {
        // The ":/" form is how QFile addresses the same embedded resource, so its bytes can serve
        // as the reference for the extracted copies.
        QFile resource(QStringLiteral(":/client/theme/call-notification.wav"));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        const QByteArray content = resource.readAll();

        const QString first = NotificationSoundPlayer::resolveToFilesystemPath(soundTestRingtone);
        QCOMPARE(QFileInfo(first).absolutePath(), soundCacheFolder());
        QVERIFY(first.endsWith(QStringLiteral(".wav")));
        QFile copy(first);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), content);
        copy.close();

        // Every spelling of the resource names the same copy; a second player does not write it again.
        const QDateTime written = QFileInfo(first).lastModified();
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:/client/theme/call-notification.wav")), first);
        // An unchanged modification time shows that the existing copy was reused.
        QCOMPARE(QFileInfo(first).lastModified(), written);

        // A copy deleted from disk is extracted again.
        QVERIFY(QFile::remove(first));
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(soundTestRingtone), first);
        QVERIFY(QFileInfo::exists(first));

        // Without a usable cache folder the copy goes to a temporary file.
        QVERIFY(QFile::remove(first));
        QVERIFY(QDir(soundCacheFolder()).removeRecursively());
        // A plain file under the folder's name makes creating the directory fail, which forces the
        // fallback.
        QFile blocker(soundCacheFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot create cache directory")));
        const QString fallback = NotificationSoundPlayer::resolveToFilesystemPath(soundTestRingtone);
        // Removed before the checks on the fallback, because a failing check leaves the test at
        // once and later tests need the cache folder again.
        QVERIFY(QFile::remove(soundCacheFolder()));
        QVERIFY2(QFileInfo(fallback).fileName().startsWith(QStringLiteral("hv-sound-")), qPrintable(fallback));
        QCOMPARE(QFileInfo(fallback).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY(fallback.endsWith(QStringLiteral(".wav")));
        QFile temporary(fallback);
        QVERIFY(temporary.open(QIODevice::ReadOnly));
        QCOMPARE(temporary.readAll(), content);
        temporary.close();
        // The temporary copy lies outside the cache, so the test clears it away itself.
        QVERIFY(QFile::remove(fallback));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot open embedded resource")));
        // A resource that cannot be opened gives an empty path, which callers can test for.
        QVERIFY(NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:/client/theme/no-such-sound.wav")).isEmpty());
    }

    // Creation must fail with a message both for a missing file and for a file that holds no
    // sound, and succeed for the extracted ringtone.
    void thePlatformPlayerChecksItsFile()
    {
        QString error;
        QVERIFY(!Platform::AudioPlayer::createWithContentsOfFile(QStringLiteral("/nonexistent/bell.wav"), &error));
        QVERIFY(!error.isEmpty());

        QTemporaryDir dir;
        const QString text = dir.filePath(QStringLiteral("notes.wav"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Plain text under a .wav name, so accepting the file by its ending alone would fail here.
        file.write("not a sound at all");
        file.close();
        // Cleared so that the next check cannot be satisfied by the message of the first failure.
        error.clear();
        QVERIFY(!Platform::AudioPlayer::createWithContentsOfFile(text, &error));
        QVERIFY(!error.isEmpty());

        const QString ringtone = NotificationSoundPlayer::resolveToFilesystemPath(soundTestRingtone);
        auto player = Platform::AudioPlayer::createWithContentsOfFile(ringtone, &error);
        QVERIFY(player);
        player->setNumberOfLoops(8);
        QCOMPARE(player->numberOfLoops(), 8);
    }

    void theDefaultPlayerPlaysUntilStopped()
    {
        // Whichever backend this system gets (silent without an audio output), playing and
        // stopping the built-in ringtone keeps the player's state straight.
        NotificationSoundPlayer player;
        player.setSource(soundTestRingtone);
        player.setLoops(9);
        player.play();
        QVERIFY(player.playing());
        player.stop();
        QVERIFY(!player.playing());
    }
};

VYN_TEST_CLASS(TestNotificationSoundPlayer)
#include "testnotificationsoundplayer.moc"
