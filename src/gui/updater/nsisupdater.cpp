/*
 * Turns a parsed update document into a verified installer on disk and, at a later start, into an
 * offer to run it. versionInfoArrived compares versions, then reuses a matching file or starts a
 * download; slotWriteFile streams the body into a temporary file, and slotDownloadFinished checks
 * its SHA-256 digest, copies it to the target and records it in UpdaterSettings. handleStartup
 * reads that record back and clears it, reports a failed attempt or asks to install. _file,
 * _targetFile and _downloadInfo carry one download across the network callbacks, so they are
 * filled before the request goes out.
 */
#include "nsisupdater.h"

#include "updatersettings.h"

#include "libsync/accessmanager.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace {
Q_LOGGING_CATEGORY(lcNsisUpdater, "holvane.gui.updater", QtInfoMsg)

/// A dialog with the style's information icon, a rich text and a row of buttons.
QDialog *createInfoDialog(const QString &title, const QString &richText, QDialogButtonBox **buttons)
{
    auto *dialog = new QDialog;
    // The dialog has no parent, so it frees itself on close; the layouts, labels and button box go
    // with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);

    auto *layout = new QVBoxLayout(dialog);
    auto *row = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    const int iconSize = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
    icon->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, dialog).pixmap(iconSize));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);

    auto *text = new QLabel(richText, dialog);
    // The text is read as HTML whatever it looks like, so text from outside must be escaped before
    // it is passed in.
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    layout->addLayout(row);

    *buttons = new QDialogButtonBox(dialog);
    // The box is handed back empty. The caller adds the buttons and connects them to the dialog,
    // since a button's role alone closes nothing here.
    layout->addWidget(*buttons);
    return dialog;
}
} // namespace

namespace Vyn {

NSISUpdater::NSISUpdater(const QUrl &url)
    : QUUpdater(url)
{
}

// Defined here because the header only forward-declares QTemporaryFile, and std::unique_ptr needs
// the complete type to delete it.
NSISUpdater::~NSISUpdater() = default;

QString NSISUpdater::installerTargetPath(const QString &configPath, const QString &downloadUrl)
{
    // "files/v3/setup.msi" yields "setup.msi". Without a slash lastIndexOf gives -1, so the text
    // is taken from position 0, as a whole; a trailing slash leaves an empty name, which is
    // refused below.
    const QString name = downloadUrl.mid(downloadUrl.lastIndexOf(QLatin1Char('/')) + 1);
    // The name comes from the server: it must stay a plain file name inside the folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0))) {
        return {};
    }
    QString folder = configPath;
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder + name;
}

void NSISUpdater::versionInfoArrived(const UpdateInfo &info)
{
    const qint64 infoVersion = Helper::stringVersionToInt(info.version());
    const qint64 currentVersion = Helper::currentVersionToInt();
    qCInfo(lcNsisUpdater) << "Version info arrived:"
                          << "Your version:" << currentVersion
                          << "Available version:" << infoVersion << info.version()
                          << "Available version string:" << info.versionString()
                          << "Web url:" << info.web()
                          << "Download url:" << info.downloadUrl();

    if (info.version().isEmpty()) {
        qCInfo(lcNsisUpdater) << "No version information available at the moment";
        setDownloadState(UpToDate);
        return;
    }
    // An equal version counts as up to date, so only a strictly newer one gets past this point.
    if (infoVersion <= currentVersion) {
        qCInfo(lcNsisUpdater) << "Client is on latest version!";
        setDownloadState(UpToDate);
        return;
    }

    const QString url = info.downloadUrl();
    const QString target = installerTargetPath(ConfigFile().configPath(), url);
    // All three are needed: a URL to fetch, a local name to store it under and a digest to verify
    // it. If one is missing, the user is sent to the web page.
    if (url.isEmpty() || target.isEmpty() || info.downloadSha256().isEmpty()) {
        if (!url.isEmpty()) {
            // Without a digest to check it against, a download could never be run.
            qCWarning(lcNsisUpdater) << "Update information names no usable installer, pointing to the web page instead";
        }
        showNoUrlDialog(info);
        // Leave "checking" behind: the update is there, but the user has to fetch it.
        setDownloadState(UpdateOnlyAvailableThroughSystem);
        return;
    }

    // slotDownloadFinished runs after this method has returned and info may be gone by then, so it
    // works from these copies.
    _targetFile = target;
    _downloadInfo = info;
    if (QFile::exists(_targetFile)) {
        // A file left by an earlier download is used only if its digest matches this document. In
        // that case no request is sent and the state goes straight to DownloadComplete.
        if (fileMatchesSha256(_targetFile, info.downloadSha256())) {
            setDownloadState(DownloadComplete);
            return;
        }
        qCWarning(lcNsisUpdater) << "Existing installer" << _targetFile << "does not match its checksum, downloading it again";
        QFile::remove(_targetFile);
    }

    // The data goes to a temporary file first, so an unfinished or unverified download never
    // stands under the target name. Resetting the pointer also deletes the file from disk.
    _file = std::make_unique<QTemporaryFile>();
    _file->setAutoRemove(true);
    if (!_file->open()) {
        qCWarning(lcNsisUpdater) << "error while opening the temporary file";
        _file.reset();
        setDownloadState(DownloadFailed);
        return;
    }

    QNetworkRequest request{QUrl(url)};
    // Redirects are followed, but not from https down to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = accessManager()->get(request);
    connect(reply, &QIODevice::readyRead, this, &NSISUpdater::slotWriteFile);
    connect(reply, &QNetworkReply::finished, this, &NSISUpdater::slotDownloadFinished);
    setDownloadState(Downloading);
}

void NSISUpdater::slotWriteFile()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    // Each block is written as it arrives, which keeps the whole installer from piling up in
    // memory.
    if (reply && _file && _file->isOpen()) {
        _file->write(reply->readAll());
    }
}

void NSISUpdater::slotDownloadFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    reply->deleteLater();

    if (reply->error() != QNetworkReply::NoError || !_file) {
        qCWarning(lcNsisUpdater) << "Downloading the update failed:" << reply->errorString();
        setDownloadState(DownloadFailed);
        return;
    }

    // Picks up what is still buffered in the reply since the last readyRead; without it the end of
    // the installer could be missing.
    if (_file->isOpen()) {
        _file->write(reply->readAll());
    }
    // Closing flushes the written data, so the digest below, which opens the file again by name,
    // sees all of it. The file itself stays on disk until _file is reset.
    _file->close();

    if (!fileMatchesSha256(_file->fileName(), _downloadInfo.downloadSha256())) {
        qCWarning(lcNsisUpdater) << "Downloaded installer from" << reply->url() << "does not match the checksum of the update information";
        _file.reset();
        setDownloadState(DownloadFailed);
        return;
    }

    // The previously stored installer is removed only now, after the new one has passed its check;
    // a failed download leaves it in place.
    UpdaterSettings settings;
    const QString oldInstaller = settings.availableInstaller();
    if (!oldInstaller.isEmpty() && QFile::exists(oldInstaller)) {
        QFile::remove(oldInstaller);
    }
    // QFile::copy refuses to overwrite, so a file already at the target has to go first.
    QFile::remove(_targetFile);
    if (!QFile::copy(_file->fileName(), _targetFile)) {
        qCWarning(lcNsisUpdater) << "Could not store the downloaded installer at" << _targetFile;
        _file.reset();
        setDownloadState(DownloadFailed);
        return;
    }
    _file.reset();

    setDownloadState(DownloadComplete);
    qCInfo(lcNsisUpdater) << "Downloaded" << reply->url() << "to" << _targetFile;
    // The digest is stored next to the path because slotStartInstaller compares the file with it
    // again before running it, possibly in a later session.
    settings.storeDownload(_downloadInfo.version(), _downloadInfo.versionString(), _targetFile,
                           _downloadInfo.downloadSha256());
}

bool NSISUpdater::handleStartup()
{
    const ConfigFile config;
    if (config.skipUpdateCheck() || !config.autoUpdateCheck()) {
        qCInfo(lcNsisUpdater) << "Skipping installation of update due to config settings";
        return false;
    }

    UpdaterSettings settings;
    const QString installer = settings.availableInstaller();
    if (installer.isEmpty() || !QFile::exists(installer)) {
        return false;
    }
    qCInfo(lcNsisUpdater) << "An updater file is available";

    // Two facts decide: whether an install was started from here, and whether the running version
    // has reached the target. Attempted and reached clears the record; attempted but not reached
    // shows the error dialog; not attempted but reached means it was installed some other way, so
    // the record is cleared too; neither one leads to the install prompt.
    if (settings.autoUpdateAttempted()) {
        if (updateSucceeded()) {
            qCInfo(lcNsisUpdater) << "The requested update attempt has succeeded" << Helper::currentVersionToInt();
            settings.clear();
        } else {
            qCInfo(lcNsisUpdater) << "The requested update attempt has failed" << settings.targetVersion();
            showUpdateErrorDialog(settings.targetVersionString());
        }
    } else if (updateSucceeded()) {
        qCInfo(lcNsisUpdater) << "Detected externally installed update - cleaning leftover msi and log files.";
        settings.clear();
    } else {
        qCInfo(lcNsisUpdater) << "Triggering an update";
        performUpdate();
    }
    return false;
}

void NSISUpdater::wipeUpdateData()
{
    UpdaterSettings().clear();
}

void NSISUpdater::showNoUrlDialog(const UpdateInfo &info)
{
    const QString appName = Theme::instance()->appNameGUI();
    // The version string comes from the server and is shown as rich text, hence the escaping.
    // Passing all values in one arg call keeps a "%3" inside one of them from being replaced.
    const QString text = tr("<p>A new version of the %1 Client is available.</p>"
                            "<p><b>%2</b> is available for download. The installed version is %3.</p>")
                             .arg(appName.toHtmlEscaped(), info.versionString().toHtmlEscaped(), clientVersion());

    QDialogButtonBox *buttons = nullptr;
    QDialog *dialog = createInfoDialog(tr("New Version Available"), text, &buttons);
    QPushButton *skip = buttons->addButton(tr("Skip this time"), QDialogButtonBox::AcceptRole);
    QPushButton *getUpdate = buttons->addButton(tr("Get update"), QDialogButtonBox::AcceptRole);
    // Skipping only closes the dialog: nothing is stored, so a later check can show it again.
    connect(skip, &QAbstractButton::clicked, dialog, &QDialog::reject);
    connect(getUpdate, &QAbstractButton::clicked, dialog, &QDialog::accept);
    connect(getUpdate, &QAbstractButton::clicked, this, &QUUpdater::slotOpenUpdateUrl);
    // open() returns at once, so the caller goes on to set its state while the dialog is still
    // showing.
    dialog->open();
}

void NSISUpdater::showUpdateErrorDialog(const QString &targetVersion)
{
    const QString appName = Theme::instance()->appNameGUI();
    const QString text = tr("<p>A new version of the %1 Client is available but the updating process failed.</p>"
                            "<p><b>%2</b> has been downloaded. The installed version is %3. If you confirm restart and "
                            "update, your computer may reboot to complete the installation.</p>")
                             .arg(appName.toHtmlEscaped(), targetVersion.toHtmlEscaped(), clientVersion());

    QDialogButtonBox *buttons = nullptr;
    QDialog *dialog = createInfoDialog(tr("Update Failed"), text, &buttons);
    QPushButton *later = buttons->addButton(tr("Ask again later"), QDialogButtonBox::RejectRole);
    QPushButton *restart = buttons->addButton(tr("Restart and update"), QDialogButtonBox::AcceptRole);
    QPushButton *manual = buttons->addButton(tr("Update manually"), QDialogButtonBox::AcceptRole);
    connect(later, &QAbstractButton::clicked, dialog, &QDialog::reject);
    connect(restart, &QAbstractButton::clicked, dialog, &QDialog::accept);
    // Retrying goes through slotStartInstaller, so the digest is verified again before the
    // installer runs.
    connect(restart, &QAbstractButton::clicked, this, &QUUpdater::slotStartInstaller);
    connect(manual, &QAbstractButton::clicked, dialog, &QDialog::accept);
    connect(manual, &QAbstractButton::clicked, this, &QUUpdater::slotOpenUpdateUrl);
    dialog->open();
}

} // namespace Vyn
