/*
 * Fetches the update-info document, tracks the outcome as a DownloadState and runs an installer
 * that has been downloaded. checkForUpdate sends the request and starts the watchdog;
 * slotVersionInfoArrived turns oversized, failed and unparsable answers into CheckFailed and hands
 * the rest to the subclass through versionInfoArrived, which picks the next state. State changes
 * go through setDownloadState, which also emits the signals, and statusString words the state for
 * display. The installer half, performUpdate and slotStartInstaller, works from what
 * UpdaterSettings holds and not from _updateInfo, so it does not depend on a check in the same
 * session.
 */
#include "quupdater.h"

#include "updatersettings.h"

#include "guiutility.h"

#include "libsync/accessmanager.h"
#include "libsync/configfile.h"
#include "libsync/networkerrortext.h"
#include "libsync/theme.h"
#include "csync/utility.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QAbstractButton>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>

namespace {
// The updater sources share this category name, so one logging rule covers them. Debug messages
// are off by default, as the threshold is info.
Q_LOGGING_CATEGORY(lcQuUpdater, "holvane.gui.updater", QtInfoMsg)

/// The update document's web page as it may stand in the HTML status, both as the link's target
/// (quoted with apostrophes, where nothing is decoded) and as its text: percent-encoded, the
/// apostrophe too, so that it holds no markup and cannot end the attribute.
QString updatePageForHtml(const QString &web)
{
    // Full encoding leaves an apostrophe alone because it is legal in a URL, so it is replaced by
    // hand: "it's" becomes "it%27s".
    return QUrl(web).toString(QUrl::FullyEncoded).replace(QLatin1Char('\''), QLatin1String("%27"));
}

QString quotedForPowerShell(const QString &path)
{
    // Inside a single-quoted PowerShell string a doubled apostrophe stands for one, so "it's.msi"
    // is written as "it''s.msi". The caller supplies the surrounding quotes.
    return QDir::toNativeSeparators(path).replace(QLatin1Char('\''), QStringLiteral("''"));
}
} // namespace

namespace Vyn {

QUUpdater::QUUpdater(const QUrl &url)
    : Updater()
    , _updateUrl(url)
    , _accessManager(new AccessManager(this))
    , _timeoutWatchdog(new QTimer(this))
{
    _timeoutWatchdog->setInterval(defaultCheckTimeout);
    connect(_timeoutWatchdog, &QTimer::timeout, this, &QUUpdater::slotTimedOut);
}

QUUpdater::~QUUpdater() = default;

void QUUpdater::setUpdateUrl(const QUrl &url)
{
    // Takes effect with the next check; a request already under way keeps its old address.
    _updateUrl = url;
}

void QUUpdater::setCheckTimeout(std::chrono::milliseconds timeout)
{
    _timeoutWatchdog->setInterval(timeout);
}

void QUUpdater::checkForUpdate()
{
    QNetworkReply *reply = _accessManager->get(QNetworkRequest(_updateUrl));
    // A running watchdog starts over: it covers the latest request.
    _timeoutWatchdog->start();

    // The document is small; a body past the limit is cut off instead of being buffered.
    NetworkErrorText::limitAnswer(reply, maxUpdateInfoSize);
    connect(reply, &QNetworkReply::finished, this, &QUUpdater::slotVersionInfoArrived);

    setDownloadState(CheckingServer);
}

void QUUpdater::backgroundCheckForUpdate()
{
    // Only states without a usable result start a new check. A finished download or an announced
    // update is kept, and a running check or download is not doubled.
    switch (_state) {
    case Unknown:
    case UpToDate:
    case DownloadFailed:
    case CheckFailed:
        qCInfo(lcQuUpdater) << "Checking for available update";
        checkForUpdate();
        break;
    case DownloadComplete:
        qCInfo(lcQuUpdater) << "Update is downloaded, skip new check.";
        break;
    case UpdateOnlyAvailableThroughSystem:
        qCInfo(lcQuUpdater) << "Update is only available through system, skip check.";
        break;
    case CheckingServer:
    case Downloading:
        break;
    }
}

void QUUpdater::slotVersionInfoArrived()
{
    qCDebug(lcQuUpdater) << "received a reply";
    _timeoutWatchdog->stop();

    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    reply->deleteLater();

    // Size is tested before the network error, so an oversized answer is reported as such. This
    // branch also drops the stored update info, while a network error leaves the previous one in
    // place.
    if (NetworkErrorText::answerTooLarge(reply)) {
        qCWarning(lcQuUpdater) << "Update information is larger than" << maxUpdateInfoSize << "bytes, ignoring it.";
        _updateInfo = UpdateInfo();
        setDownloadState(CheckFailed);
        return;
    }

    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcQuUpdater).noquote() << "Failed to reach version check url:" << reply->errorString();
        setDownloadState(CheckFailed);
        return;
    }

    const QString xml = QString::fromUtf8(reply->read(maxUpdateInfoSize));
    bool ok = false;
    // A failed parse returns an empty UpdateInfo, so the stored one is replaced in either case.
    _updateInfo = UpdateInfo::parseString(xml, &ok);
    if (ok) {
        versionInfoArrived(_updateInfo);
    } else {
        qCWarning(lcQuUpdater) << "Could not parse update information.";
        setDownloadState(CheckFailed);
    }
}

void QUUpdater::slotTimedOut()
{
    // The request stays pending: a late reply still decides the state.
    setDownloadState(CheckFailed);
}

void QUUpdater::setDownloadState(DownloadState state)
{
    const DownloadState oldState = _state;
    // The state is stored before the signals go out, because listeners and statusString read it
    // from the member.
    _state = state;
    Q_EMIT downloadStateChanged();

    // DownloadComplete is announced each time it is set, UpdateOnlyAvailableThroughSystem only on
    // entering it. A new check passes through CheckingServer first, so finding the same update
    // again counts as entering.
    if (state == DownloadComplete || (state == UpdateOnlyAvailableThroughSystem && oldState != state)) {
        Q_EMIT newUpdateAvailable(tr("Update Check"), statusString(PlainText), QUrl(_updateInfo.web()));
    }
}

QString QUUpdater::statusString(UpdateStatusStringFormat format) const
{
    // The version and the page come from the update document: the HTML form holds them escaped.
    const QString updateVersion = format == Html ? Utility::escape(_updateInfo.versionString()) : _updateInfo.versionString();
    const QString web = format == Html ? updatePageForHtml(_updateInfo.web()) : _updateInfo.web();

    switch (_state) {
    case Unknown:
        return tr("Update status is unknown: Did not check for new updates.");
    case CheckingServer:
        return tr("Checking update server …");
    case Downloading:
        return tr("Downloading %1 …").arg(updateVersion);
    case DownloadComplete:
        return tr("%1 available. Restart application to start the update.").arg(updateVersion);
    case DownloadFailed:
        if (format == Html) {
            return tr("Could not download update. Please open <a href='%1'>%1</a> to download the update manually.").arg(web);
        }
        return tr("Could not download update. Please open %1 to download the update manually.").arg(web);
    case CheckFailed:
        return tr("Could not check for new updates.");
    case UpdateOnlyAvailableThroughSystem:
        if (format == Html) {
            // Both values go in with one arg call, so a "%2" inside the version string is left as
            // it is.
            return tr("New %1 is available. Please open <a href='%2'>%2</a> to download the update.").arg(updateVersion, web);
        }
        return tr("New %1 is available. Please open %2 to download the update.").arg(updateVersion, web);
    case UpToDate:
        break;
    }

    // Reached for UpToDate and also for values outside the enumeration, which the switch lets
    // through.
    const ConfigFile config;
    if (config.serverHasValidSubscription()) {
        return tr("You are using the %1 update channel. Your installation is the latest version.")
            .arg(format == Html ? Utility::escape(config.currentUpdateChannel()) : config.currentUpdateChannel());
    }
    return tr("No updates available. Your installation is the latest version.");
}

void QUUpdater::slotOpenUpdateUrl()
{
    // The page comes from the update document: only a web page is opened, never a local file.
    static_cast<void>(Utility::openBrowser(QUrl(_updateInfo.web())));
}

bool QUUpdater::fileMatchesSha256(const QString &path, const QString &hexDigest)
{
    // A missing digest must count as a mismatch, since callers take true as leave to use or run
    // the file.
    if (hexDigest.isEmpty()) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return false;
    }
    // Trimming allows for white space around the digest in the XML text.
    return QString::fromLatin1(hash.result().toHex()).compare(hexDigest.trimmed(), Qt::CaseInsensitive) == 0;
}

bool QUUpdater::updateSucceeded() const
{
    const qint64 targetVersion = Helper::stringVersionToInt(UpdaterSettings().targetVersion());
    // Reaching a version above the target counts as success too, for example when a newer release
    // was installed by hand.
    return Helper::currentVersionToInt() >= targetVersion;
}

void QUUpdater::performUpdate()
{
    const QString installer = UpdaterSettings().availableInstaller();
    if (installer.isEmpty() || !QFile::exists(installer) || updateSucceeded()) {
        return;
    }

    const QString appName = Theme::instance()->appNameGUI();
    auto *box = new QMessageBox(QMessageBox::Information, tr("New %1 update ready").arg(appName),
        tr("A new update for %1 is about to be installed. The updater may ask for additional privileges during the "
           "process. Your computer may reboot to complete the installation.")
            .arg(appName),
        QMessageBox::Ok | QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box is opened without blocking, so the answer arrives here later. With this as the
    // context object, the connection ends if the updater is destroyed first.
    connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton *button) {
        if (box->standardButton(button) == QMessageBox::Ok) {
            slotStartInstaller();
        }
    });
    box->open();
}

bool QUUpdater::startInstallerProcess(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

void QUUpdater::slotStartInstaller()
{
    UpdaterSettings settings;
    const QString installer = settings.availableInstaller();

    // Only an installer whose digest still matches the one the update server named at download
    // time is run; anything else may have been swapped on disk.
    if (!fileMatchesSha256(installer, settings.targetSha256())) {
        qCWarning(lcQuUpdater) << "Refusing to run updater" << installer << "whose checksum could not be verified";
        setDownloadState(DownloadFailed);
        return;
    }

    // Recorded before the process starts because the application quits right after; at the next
    // start handleStartup uses it to tell a failed attempt from one never made.
    settings.setAutoUpdateAttempted(true);
    qCInfo(lcQuUpdater) << "Running updater" << installer;

    if (installer.endsWith(QLatin1String(".exe"))) {
        startInstallerProcess(installer, {QStringLiteral("/S"), QStringLiteral("/launch")});
    } else if (installer.endsWith(QLatin1String(".msi"))) {
        // Piping into Out-Null makes PowerShell wait for msiexec to end; only then is the client
        // started again. The log goes to the configured MSI log file.
        const QString command = QStringLiteral("&{msiexec /i '%1' /L*V '%2'| Out-Null ; &'%3'}")
                                    .arg(quotedForPowerShell(installer),
                                         quotedForPowerShell(ConfigFile().msiLogFilePath()),
                                         quotedForPowerShell(QCoreApplication::applicationFilePath()));
        startInstallerProcess(QStringLiteral("powershell.exe"), {QStringLiteral("-Command"), command});
    }
    // The installer was started detached, so it lives on after the application ends.
    QCoreApplication::quit();
}

} // namespace Vyn
