#include "notificationsoundplayer.h"
#include "platform/audio/audiooutput.h"
#include "platform/audio/audiooutputloader.h"
#include "platform/audio/audioplayer.h"
#include "testregistry.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;
using Platform::AudioOutputLoader;
using Platform::AudioPlayer;

// Sounds play through the audio output plugin, which the player loads at the first sound from
// beside the program; without it every sound stays silent after one warning.
class TestAudioOutput : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    static QString ringtone()
    {
        return NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:///client/theme/call-notification.wav"));
    }

private Q_SLOTS:
    void cleanup() { AudioOutputLoader::setPluginPath({}); }

    void thePluginLoadsFromBesideTheProgram()
    {
        const QString path = AudioOutputLoader::pluginPathFor(QCoreApplication::applicationDirPath());
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY(AudioOutputLoader::output());
    }

    void aSoundThePluginCannotDecodeEndsUnsuccessfully()
    {
        // A WAV header and no sound after it: the player accepts the file, the output fails to load it.
        const QString path = _dir.filePath(QStringLiteral("broken.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("RIFF\x24\x00\x00\x00WAVEjunk", 16) + QByteArray(64, '\x7f'));
        file.close();
        QString error;
        auto player = AudioPlayer::createWithContentsOfFile(path, &error);
        QVERIFY2(player, qPrintable(error));
        QSignalSpy finished(player.get(), &AudioPlayer::didFinishPlaying);
        player->play();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(!player->isPlaying());
    }

    void withoutThePluginSoundsStaySilent_data()
    {
        QTest::addColumn<QString>("pluginPath");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/libvynaudio.so") << QStringLiteral("not found");
        QTest::newRow("no library") << QStringLiteral("notes.so") << QStringLiteral("");
    }

    void withoutThePluginSoundsStaySilent()
    {
        QFETCH(QString, pluginPath);
        QFETCH(QString, reason);
        if (!pluginPath.startsWith(QLatin1Char('/'))) {
            pluginPath = _dir.filePath(pluginPath);
            QFile file(pluginPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a plugin at all");
        }
        // Loaded before (by another test) or not, the plugin comes from this path from now on.
        AudioOutputLoader::setPluginPath(pluginPath);

        // One warning, at the first sound, however many follow.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Sounds stay silent: the audio output plugin could not be loaded from ")
                + QRegularExpression::escape(pluginPath) + QStringLiteral(" - .*") + reason));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Sounds stay silent")));
        QVERIFY(!AudioPlayer::isOutputAvailable());

        QString error;
        auto player = AudioPlayer::createWithContentsOfFile(ringtone(), &error);
        QVERIFY2(player, qPrintable(error));
        QSignalSpy finished(player.get(), &AudioPlayer::didFinishPlaying);
        player->setNumberOfLoops(2);
        player->play();
        QVERIFY(!player->isPlaying());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        player->play();
        QTRY_COMPARE(finished.count(), 2);
        QVERIFY(!AudioPlayer::isOutputAvailable());

        // Found again, the plugin plays.
        AudioOutputLoader::setPluginPath({});
        QVERIFY(AudioOutputLoader::output());
    }
};

VYN_TEST_CLASS(TestAudioOutput)
#include "testaudiooutput.moc"
