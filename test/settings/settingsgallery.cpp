// Shows the settings window on one of its pages, or one of the dialogs it opens, with a sample
// account and sync folder, for the screenshot script:
//
//   settingsgallery account|accountlong|accountoffline|general|advanced|info|ignorelist|legalnotice|logsettings
//
// "accountlong" shows two accounts, the first with a long name and a second folder with long
// paths; "accountoffline" the account while its server cannot be reached.
//
// Prints "READY <X window id>" once the window is up and stays until it is ended.

#include "galleryready.h"
#include "folderfixture.h"
#include "ignorelisteditor.h"
#include "legalnotice.h"
#include "logbrowser.h"
#include "quorralgui.h"
#include "settingsdialog.h"
#include "testfiles.h"

#include <QApplication>
#include <QQuickStyle>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstdio>

using namespace Vyn;
using namespace Vyn::Test;

int main(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    const QString which = app.arguments().value(1);

    FolderFixture fixture(QStringLiteral("Documents"));
    fixture.state->setState(which == QLatin1StringView("accountoffline") ? AccountState::NetworkError : AccountState::Connected);
    if (which == QLatin1StringView("accountlong")) {
        fixture.account()->setDavDisplayName(QStringLiteral("Annabelle Maximiliane Featherstonehaugh-Worthington"));
        const QString longName = QStringLiteral("Northern harbour extension - planning documents and drawings 2024");
        addFolder(makeDefinition(fixture.dir, QStringLiteral("Planning"), longName,
                      QStringLiteral("/Projects/Customer projects/") + longName),
            fixture.state);
        auto *second = registerAccount(QStringLiteral("gallery-work"), QUrl(QStringLiteral("https://files.northern-harbour-extension.example.com")));
        second->account()->setDavDisplayName(QStringLiteral("Ann at Work"));
    }
    if (!writeFile(ConfigFile().excludeFile(ConfigFile::UserScope), "*.tmp\n]._*\n.DS_Store\n~$*\n"))
        std::fputs("settingsgallery: could not write the sample ignore list\n", stderr);
    QuorralGui hub(nullptr);

    QWidget *shown = nullptr;
    const QHash<QString, QString> pages{{QStringLiteral("general"), QStringLiteral("General")},
        {QStringLiteral("advanced"), QStringLiteral("Advanced")}, {QStringLiteral("info"), QStringLiteral("Info")}};
    auto *dialog = new SettingsDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (which.startsWith(QLatin1StringView("account")) || pages.contains(which)) {
        dialog->show();
        shown = dialog;
        if (pages.contains(which)) {
            QTimer::singleShot(50, dialog, [dialog, page = pages.value(which)] {
                if (auto *button = dialog->findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_") + page))
                    button->click();
            });
        }
    } else if (which == QLatin1StringView("ignorelist")) {
        shown = new IgnoreListEditor;
    } else if (which == QLatin1StringView("legalnotice")) {
        shown = new LegalNotice;
    } else if (which == QLatin1StringView("logsettings")) {
        shown = new LogBrowser;
    } else {
        std::fputs("usage: settingsgallery account|accountlong|accountoffline|general|advanced|info|ignorelist|legalnotice|logsettings\n", stderr);
        return 2;
    }
    if (shown != dialog) {
        dialog->hide();
        shown->show();
    }

    // Once the window has drawn itself.
    using namespace std::chrono_literals;
    return execAnnouncingGalleryWindow("settingsgallery", [shown] { return shown->windowHandle(); }, 1500ms);
}
