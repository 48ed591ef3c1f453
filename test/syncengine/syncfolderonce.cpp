// Runs one sync of a local folder against a server and says how it went, for tests that need the
// sync to run as another user than the test (e.g. one who cannot read some of the folders).
//
//   syncfolderonce SERVER_URL USER PASSWORD LOCAL_FOLDER
//
// The journal is LOCAL_FOLDER/.sync_test.db. Prints "error: MESSAGE" for every error of the run
// and "item-error: PATH: MESSAGE" for every item that failed. Exits with 0 after a successful run,
// 1 after a failed one, 2 when the run did not end or the arguments are wrong.

#include "csync/syncjournaldb.h"
#include "libsync/account.h"
#include "libsync/creds/httpcredentials.h"
#include "libsync/syncengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

using namespace Vyn;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QTextStream out(stdout);
    if (arguments.size() != 5) {
        out << "usage: syncfolderonce SERVER_URL USER PASSWORD LOCAL_FOLDER\n";
        return 2;
    }
    const QString user = arguments.at(2);
    const QString localPath = QDir(arguments.at(4)).absolutePath() + QLatin1Char('/');

    auto account = Account::create();
    account->setUrl(QUrl(arguments.at(1)));
    account->setDavUser(user);
    account->setCredentials(new HttpCredentials(user, arguments.at(3)));
    SyncJournalDb journal(localPath + QStringLiteral(".sync_test.db"));
    SyncEngine engine(account, localPath, SyncOptions(), QStringLiteral("/"), &journal);

    QObject::connect(&engine, &SyncEngine::syncError, &app, [&out](const QString &message) {
        out << "error: " << message << '\n';
    });
    QObject::connect(&engine, &SyncEngine::itemCompleted, &app, [&out](const SyncFileItemPtr &item) {
        if (item->hasErrorStatus())
            out << "item-error: " << item->_file << ": " << item->_errorString << '\n';
    });
    int result = 2;
    QObject::connect(&engine, &SyncEngine::finished, &app, [&result](bool success) {
        result = success ? 0 : 1;
        QCoreApplication::quit();
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    app.exec();
    out.flush();
    return result;
}
