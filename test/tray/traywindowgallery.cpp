// Shows one of the tray's windows with sample content, for the screenshot script, which cannot
// reach these windows through the running client:
//
//   traywindowgallery editlocally|tokendiscovery|resolveconflicts|conflict
//
// Prints "READY <X window id>" once the window is up and stays until it is ended.

#include "conflictdialog.h"
#include "csync/utility.h"
#include "folderfixture.h"
#include "quorralgui.h"
#include "systray.h"
#include "testfiles.h"
#include "tray/activitydata.h"

#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// A conflicted copy of @p baseName in the folder, with its journal record.
Activity addConflict(FolderFixture &fixture, const QString &baseName, const QByteArray &server, const QByteArray &local, qint64 id)
{
    const QString copyName = Utility::makeConflictFileName(baseName, QDateTime(QDate(2024, 5, 14), QTime(9, 41, 0)), QStringLiteral("ann"));
    if (!writeFile(fixture.local(baseName), server) || !writeFile(fixture.local(copyName), local))
        std::fputs("traywindowgallery: could not write the sample files\n", stderr);
    ConflictRecord record;
    record.path = copyName.toUtf8();
    record.initialBasePath = baseName.toUtf8();
    if (!fixture.folder->journalDb().setConflictRecord(record))
        std::fputs("traywindowgallery: could not write the conflict record\n", stderr);
    Activity activity;
    activity.id = id;
    activity.accountDisplayName = QStringLiteral("ann@server");
    activity.folderAlias = fixture.folder->alias();
    activity.filePath = copyName;
    return activity;
}

QWindow *shownWindow()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->isVisible() && window->width() > 1)
            return window;
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    const QString which = app.arguments().value(1);

    // The account first: the status item is not shown yet, so its arrival opens no popup.
    FolderFixture fixture(QStringLiteral("gallery"));
    QuorralGui hub(nullptr);
    Systray *tray = Systray::instance();

    if (which == QLatin1StringView("editlocally")) {
        tray->createEditFileLocallyLoadingDialog(QStringLiteral("Quarterly report 2024 - final version.odt"));
    } else if (which == QLatin1StringView("tokendiscovery")) {
        tray->createEncryptionTokenDiscoveryDialog();
    } else if (which == QLatin1StringView("resolveconflicts")) {
        tray->createResolveConflictsDialog({
            addConflict(fixture, QStringLiteral("Budget.ods"), QByteArray(24000, 's'), QByteArray(26500, 'l'), 1),
            addConflict(fixture, QStringLiteral("Notes/Meeting notes.md"), QByteArray(1800, 's'), QByteArray(2100, 'l'), 2),
            addConflict(fixture, QStringLiteral("Photos/Harbour.jpg"), QByteArray(380000, 's'), QByteArray(412000, 'l'), 3),
        });
    } else if (which == QLatin1StringView("conflict")) {
        const Activity conflict = addConflict(fixture, QStringLiteral("Budget.ods"), QByteArray(24000, 's'), QByteArray(26500, 'l'), 1);
        hub.slotResolveConflict(fixture.local(conflict.filePath), fixture.local(QStringLiteral("Budget.ods")), QStringLiteral("Budget.ods"),
            fixture.folder->alias());
    } else {
        std::fputs("usage: traywindowgallery editlocally|tokendiscovery|resolveconflicts|conflict\n", stderr);
        return 2;
    }

    // Once the window has drawn itself.
    QTimer::singleShot(1500, &app, [] {
        QWindow *window = shownWindow();
        if (!window) {
            std::fputs("traywindowgallery: no window came up\n", stderr);
            QCoreApplication::exit(1);
            return;
        }
        std::printf("READY 0x%llx\n", static_cast<unsigned long long>(window->winId()));
        std::fflush(stdout);
    });
    return QApplication::exec();
}
