// The floor of the tray benchmark: a program that creates the application object and shows a status
// item with the client's icon, and nothing else. traybenchmark.sh times it as it times the client,
// which tells what Qt itself costs on this machine before any code of the client runs.
//
//   trayfloor ICON_FILE

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QSystemTrayIcon tray(QIcon(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString()));
    tray.show();
    return QApplication::exec();
}
