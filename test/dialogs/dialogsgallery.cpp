// Shows one of the dialogs about a single file or connection with sample content, for the
// screenshot script:
//
//   dialogsgallery invalidname|invalidnameserver|caseclash|downloaderror|sslerror|proxyauth
//
// Prints "READY <X window id>" once the window is up and stays until it is ended.

#include "galleryready.h"
#include "caseclashfilenamedialog.h"
#include "davtree.h"
#include "folderfixture.h"
#include "invalidfilenamedialog.h"
#include "libsync/syncengine.h"
#include "proxyauthdialog.h"
#include "selfsignedcertificate.h"
#include "sslerrordialog.h"
#include "testfiles.h"
#include "vfsdownloaderrordialog.h"

#include <QApplication>
#include <QQuickStyle>
#include <QSslError>
#include <QTimer>
#include <QWindow>

#include <cstdio>

using namespace Vyn;
using namespace Vyn::Test;

// Builds one dialog for the name given as the first argument, shows it and then runs the event
// loop. A missing or unknown name ends the program with code 2 before a window is made.
int main(int argc, char **argv)
{
    // The style has to be chosen before any QML with Qt Quick Controls is loaded, as later calls
    // have no effect.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    // value(1) gives an empty string when no argument was passed, so that case ends in the usage
    // branch instead of reading past the list.
    const QString which = app.arguments().value(1);

    // A local of main, so the server, the temporary directory and the folder outlive the event
    // loop in which the dialog uses them.
    FolderFixture fixture(QStringLiteral("Documents"));
    fixture.state->setState(AccountState::Connected);
    DavTree *tree = fixture.server.davTree();
    tree->addFolder(QStringLiteral("Notes"));

    QWidget *shown = nullptr;
    if (which == QLatin1StringView("invalidname") || which == QLatin1StringView("invalidnameserver")) {
        const bool onServer = which == QLatin1StringView("invalidnameserver");
        // The server sample ends in ".part", one of the extensions forbidden below. The local
        // sample holds ":" and "?", which FAT and NTFS do not allow in names.
        const QString name = onServer ? QStringLiteral("Notes/Minutes of the planning meeting 2024.part") : QStringLiteral("Notes/Plan: Q3 and Q4?.md");
        if (!writeFile(fixture.local(name), "notes\n"))
            std::fputs("dialogsgallery: could not write the sample file\n", stderr);
        tree->addFile(name, "notes\n");
        // A name this system refuses: the folder as on a FAT or NTFS drive.
        if (!onServer)
            fixture.folder->syncEngine().setRestrictedFileNames(true);
        if (onServer) {
            // Set before the dialog is built, so the account already forbids ".part" when the
            // dialog receives it.
            fixture.account()->setCapabilities(QVariantMap{{QStringLiteral("files"),
                QVariantMap{{QStringLiteral("forbidden_filename_characters"), QStringList{QStringLiteral("<"), QStringLiteral(">"), QStringLiteral(":")}},
                    {QStringLiteral("forbidden_filename_basenames"), QStringList{QStringLiteral("con"), QStringLiteral("prn"), QStringLiteral("aux")}},
                    {QStringLiteral("forbidden_filename_extensions"), QStringList{QStringLiteral(".part"), QStringLiteral(".filepart")}}}}});
        }
        // Both variants describe a file on the server; only the mode tells who refuses the name.
        shown = new InvalidFilenameDialog(fixture.account(), fixture.folder, fixture.local(name), InvalidFilenameDialog::FileLocation::ServerFile,
            onServer ? InvalidFilenameDialog::InvalidMode::InvalidOnServer : InvalidFilenameDialog::InvalidMode::InvalidOnSystem);
    } else if (which == QLatin1StringView("caseclash")) {
        // The local folder gets report.txt with 1800 bytes and the tagged copy with 2300. The
        // server's Report.txt has the same 2300 bytes as the tagged copy, so the two sizes on show
        // differ.
        const QString tagged = QStringLiteral("Notes/Report (case clash from server).txt");
        if (!writeFile(fixture.local(QStringLiteral("Notes/report.txt")), QByteArray(1800, 'e'))
            || !writeFile(fixture.local(tagged), QByteArray(2300, 'c')))
            std::fputs("dialogsgallery: could not write the sample files\n", stderr);
        tree->addFile(QStringLiteral("Notes/Report.txt"), QByteArray(2300, 'c'));
        shown = new CaseClashFilenameDialog(fixture.account(), fixture.folder, fixture.local(QStringLiteral("Notes/Report.txt")),
            fixture.local(tagged));
    } else if (which == QLatin1StringView("downloaderror")) {
        // This dialog takes just two texts, so neither a file nor a server answer is needed.
        shown = new VfsDownloadErrorDialog(QStringLiteral("Quarterly report 2024 - final version.odt"),
            QStringLiteral("Server replied \"503 Service Unavailable\" to \"GET https://cloud.example.com/remote.php/dav/files/ann/Documents/Quarterly%20report%202024%20-%20final%20version.odt\""));
    } else if (which == QLatin1StringView("sslerror")) {
        auto *dialog = new SslErrorDialog(fixture.account());
        const QSslCertificate certificate = SelfSignedCertificate::instance().certificate();
        // The call hands the dialog its errors, both about the same certificate. True would mean
        // they count as known already, so that result is reported.
        if (dialog->checkFailingCertsKnown({QSslError(QSslError::SelfSignedCertificate, certificate),
                QSslError(QSslError::HostNameMismatch, certificate)}))
            std::fputs("dialogsgallery: the sample certificate errors were taken as known\n", stderr);
        shown = dialog;
    } else if (which == QLatin1StringView("proxyauth")) {
        auto *dialog = new ProxyAuthDialog;
        dialog->setProxyAddress(QStringLiteral("proxy.example.com:3128"));
        shown = dialog;
    } else {
        std::fputs("usage: dialogsgallery invalidname|invalidnameserver|caseclash|downloaderror|sslerror|proxyauth\n", stderr);
        return 2;
    }
    shown->show();

    // Once the window has drawn itself and the server has answered.
    using namespace std::chrono_literals;
    // The window handle is fetched through a function, since a widget has none until its native
    // window exists.
    return execAnnouncingGalleryWindow("dialogsgallery", [shown] { return shown->windowHandle(); }, 1500ms);
}
