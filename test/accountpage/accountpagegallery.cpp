// Shows the account page, or one of the dialogs it opens, with a sample account whose server has
// a few folders, for the screenshot script:
//
//   accountpagegallery page|fileproviderpage|reconciliation|connection|addfolderlocal|addfolder|addfolderselective|selectivesync|newfolder
//
// Prints "READY <X window id>" once the window is up and stays until it is ended.

#include "galleryready.h"
#include "davtree.h"
#include "folderfixture.h"

#include "accountsettings.h"
#include "foldercreationdialog.h"
#include "folderwizard.h"
#include "folderwizardlocalpath.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "networksettings.h"
#include "quorralgui.h"
#include "selectivesyncdialog.h"
#include "settingsdialog.h"
#include "csync/syncjournaldb.h"
#include "libsync/configfile.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QQuickStyle>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

using namespace Vyn;
using namespace Vyn::Test;

// Prepares one fixture for all the views, builds just the window asked for, leaves it in `shown`
// and hands it to execAnnouncingGalleryWindow(). An unknown name gets the usage text and exit code
// 2, by which time the fixture has already been built.
int main(int argc, char **argv)
{
    // Qt Quick Controls takes its style before the first QML that imports it is loaded, so this
    // comes ahead of everything else.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    // Without an argument value() gives an empty string, which matches no view and ends at the
    // usage text.
    const QString which = app.arguments().value(1);

    FolderFixture fixture(QStringLiteral("Documents"));
    DavTree *tree = fixture.server.davTree();
    // Parents stand ahead of their children; keep that order when adding a folder.
    for (const char *folder : {"Documents", "Documents/Invoices", "Photos", "Photos/2024", "Projects", "Shared"})
        tree->addFolder(QString::fromLatin1(folder));
    // The contents are filler; only the sizes, 180000 and 2400 bytes, tell the files apart in a
    // listing.
    tree->addFile(QStringLiteral("Photos/2024/Harbour.jpg"), QByteArray(180000, 'x'));
    tree->addFile(QStringLiteral("Documents/Agenda.txt"), QByteArray(2400, 'a'));
    (void)fixture.folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Shared/")});
    // Set by hand, before any window is built on the account.
    fixture.state->setState(AccountState::Connected);
    QuorralGui hub(nullptr);

    // "fileproviderpage" and "reconciliation": File Provider mode (behind the developer setting)
    // beside the classic folder, the account served by a domain.
    if (which == QLatin1StringView("fileproviderpage") || which == QLatin1StringView("reconciliation")) {
        // Both settings and the account's domain are in place before a window is built; the
        // developer setting goes first because the mode depends on it.
        ConfigFile().setFileProviderDeveloperMode(true);
        ConfigFile().setMacFileProviderModeEnabled(true);
        Mac::FileProviderSettingsController::instance()->setVfsEnabledForAccount(fixture.account()->userIdAtHostWithPort(), true);
    }

    QWidget *shown = nullptr;
    if (which == QLatin1StringView("reconciliation")) {
        auto *controller = Mac::FileProviderSettingsController::instance();
        // Processes events until the controller is idle, for at most the five seconds that
        // qWaitFor() allows by default. The result is dropped, so after a timeout the
        // reconciliation starts all the same.
        static_cast<void>(QTest::qWaitFor([controller] { return !controller->isOperationInProgress(); }));
        controller->performStartupReconciliation();
        // The call above returns no window, so the dialog is looked up among the top-level
        // widgets; the object name here must stay the same as the dialog's.
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (window->objectName() == QLatin1StringView("fileProviderReconciliationDialog"))
                shown = window;
        }
    } else if (which == QLatin1StringView("page") || which == QLatin1StringView("fileproviderpage")) {
        auto *dialog = new SettingsDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        shown = dialog;
        // expandAll() opens only rows that are already in the model, so the folder list gets 600
        // ms to fill. With the dialog as context, the call is dropped if the dialog is destroyed
        // earlier.
        QTimer::singleShot(600, dialog, [dialog] {
            if (auto *list = dialog->findChild<QTreeView *>(QStringLiteral("_folderList")))
                list->expandAll();
        });
    } else if (which == QLatin1StringView("connection")) {
        auto *dialog = new QDialog;
        // Looks the title up in the translation context of AccountSettings, not in one of this
        // program.
        dialog->setWindowTitle(AccountSettings::tr("Connection settings"));
        auto *layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(12);
        auto *settings = new NetworkSettings(fixture.account(), dialog);
        // The surrounding layout already keeps 12 pixels on each side; the widget's own margins
        // would add to them.
        settings->layout()->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(settings);
        layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Close, dialog));
        dialog->resize(settings->sizeHint());
        shown = dialog;
    } else if (which.startsWith(QLatin1StringView("addfolder"))) {
        auto *wizard = new FolderWizard(fixture.account());
        const QString local = fixture.dir.filePath(QStringLiteral("New sync folder"));
        // Created first, so that the answer given to the chooser on the next line names an
        // existing folder and nobody has to pick one.
        QDir().mkpath(local);
        wizard->localPathPage()->setChooserAnswerForTesting([local] { return local; });
        shown = wizard;
        // "addfolder" shows the server folder page, "addfolderlocal" the first page and
        // "addfolderselective" the last one, for the server folder Photos.
        if (which == QLatin1StringView("addfolder")) {
            // The timer can fire only once the event loop runs, which is after show() at the end.
            QTimer::singleShot(300, wizard, [wizard] { wizard->next(); });
        } else if (which == QLatin1StringView("addfolderselective")) {
            // Two steps: after 300 ms on to the server folder page, and 600 ms later, when its
            // tree has had time to fill, Photos is selected and the wizard moves on. That is about
            // 900 ms in all, below the 2000 ms passed at the end; keep it so when changing a
            // delay.
            QTimer::singleShot(300, wizard, [wizard] {
                wizard->next();
                QTimer::singleShot(600, wizard, [wizard] {
                    if (auto *tree = wizard->currentPage()->findChild<QTreeWidget *>()) {
                        // The recursive flag also searches below the top-level items. The first
                        // match is taken, and without one the wizard goes on with the selection it
                        // has.
                        const auto found = tree->findItems(QStringLiteral("Photos"), Qt::MatchExactly | Qt::MatchRecursive);
                        if (!found.isEmpty())
                            tree->setCurrentItem(found.first());
                    }
                    wizard->next();
                });
            });
        }
    } else if (which == QLatin1StringView("selectivesync")) {
        // The list repeats the entry written to the journal above, trailing slash included, so
        // change both together.
        shown = new SelectiveSyncDialog(fixture.account(), QStringLiteral("/"), {QStringLiteral("Shared/")});
    } else if (which == QLatin1StringView("newfolder")) {
        // Joined without a separator, so this relies on path() ending in a slash.
        shown = new FolderCreationDialog(fixture.folder->path() + QStringLiteral("Documents"));
    } else {
        std::fputs("usage: accountpagegallery page|fileproviderpage|reconciliation|connection|addfolderlocal|addfolder|addfolderselective|selectivesync|newfolder\n", stderr);
        return 2;
    }
    shown->show();

    // Once the window has drawn itself and the listings have come in.
    using namespace std::chrono_literals;
    return execAnnouncingGalleryWindow("accountpagegallery", [shown] { return shown->windowHandle(); }, 2000ms);
}
