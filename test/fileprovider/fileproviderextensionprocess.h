#pragma once

#include "platform/fileprovider/fileproviderextensionservice.h"
#include "platform/xpc/fileproviderprotocols.h"
#include "platform/xpc/xpcpeercheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <signal.h>

namespace Vyn::Test {

/**
 * One domain's stand-in extension, run as the system would run it, with the test program allowed
 * as its peer. What it keeps is read back from its state file.
 *
 *     FileProviderExtensionProcess extension(identifier, stateDirectory);
 *     QVERIFY(extension.start({QStringLiteral("--dirty-user-data")}));
 *     QTRY_VERIFY(extension.state().value("configured").toBool());
 */
class FileProviderExtensionProcess
{
public:
    FileProviderExtensionProcess(const QString &domainIdentifier, const QString &stateDirectory)
        : _domainIdentifier(domainIdentifier)
        , _stateDirectory(stateDirectory)
    {
    }
    ~FileProviderExtensionProcess() { stop(); }

    [[nodiscard]] static QString program() { return QStringLiteral(VYN_FILEPROVIDER_EXTENSION_PATH); }
    /// The arguments that make it serve the domain and keep its state where the test reads it.
    [[nodiscard]] static QStringList arguments(const QString &stateDirectory)
    {
        return {QStringLiteral("--state-directory"), stateDirectory, QStringLiteral("--allow"), QCoreApplication::applicationFilePath()};
    }

    /// Starts it with @p extraArguments and waits until it serves its domain.
    [[nodiscard]] bool start(const QStringList &extraArguments = {})
    {
        stop();
        _process.start(program(), QStringList{QStringLiteral("--domain"), _domainIdentifier} + arguments(_stateDirectory) + extraArguments);
        if (!_process.waitForStarted())
            return false;
        const QString socket = Platform::XpcPeerCheck::socketDirectory() + QLatin1Char('/')
            + Platform::FileProviderExtensionService::socketName(_domainIdentifier, Mac::FileProviderProtocols::clientCommunicationServiceName());
        for (int attempt = 0; attempt < 500 && _process.state() == QProcess::Running; ++attempt) {
            QLocalSocket probe;
            probe.connectToServer(socket);
            if (probe.waitForConnected(100))
                return true;
            QTest::qWait(10);
        }
        return false;
    }

    /// Ends it at once, as a crash would.
    void stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        resume();
        _process.kill();
        _process.waitForFinished();
    }
    /// Freezes it: it answers nothing until resumed.
    void freeze() const { ::kill(static_cast<pid_t>(_process.processId()), SIGSTOP); }
    void resume() const { ::kill(static_cast<pid_t>(_process.processId()), SIGCONT); }
    [[nodiscard]] bool isRunning() const { return _process.state() == QProcess::Running; }
    [[nodiscard]] bool waitForExit() { return _process.waitForFinished(); }

    /// What it keeps, as its state file says.
    [[nodiscard]] QJsonObject state() const
    {
        QFile file(QDir(_stateDirectory).filePath(_domainIdentifier + QStringLiteral("/extension-state.json")));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

private:
    QString _domainIdentifier;
    QString _stateDirectory;
    QProcess _process;
};

} // namespace Vyn::Test
