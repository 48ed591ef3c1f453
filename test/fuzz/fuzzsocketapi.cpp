// What a file manager's extension writes to the socket API: lines of commands, sent over the
// program's own local socket as a client does.

#include "fuzzapplication.h"
#include "folderman.h"
#include "socketapi/socketapi.h"

#include <QApplication>
#include <QLocalSocket>

namespace {
QString socketPath;

/// The client, connected again when the socket API dropped it.
QLocalSocket *connectedClient()
{
    static QLocalSocket *client = nullptr;
    if (client && client->state() == QLocalSocket::ConnectedState)
        return client;
    delete client;
    client = new QLocalSocket;
    client->connectToServer(socketPath);
    if (!client->waitForConnected(5000))
        std::abort();
    return client;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication<QApplication>();
    auto *api = new Vyn::SocketApi(Vyn::FolderMan::instance());
    socketPath = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("holvane/socket"));
    if (!api->listen(socketPath))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QLocalSocket *client = connectedClient();
    // A status request of a path of its own after the input: its answer tells that the lines
    // before it were read.
    static quint64 round = 0;
    const QByteArray marker = "/fuzz-marker-" + QByteArray::number(++round);
    client->write(Vyn::Fuzz::inputBytes(data, size));
    client->write("\nRETRIEVE_FILE_STATUS:" + marker + '\n');
    client->flush();
    bool answered = false;
    while (!answered && client->state() == QLocalSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        while (client->canReadLine()) {
            if (client->readLine().trimmed().endsWith(marker))
                answered = true;
        }
    }
    return 0;
}
