/*
 * Explains why a file name is refused and carries out the rename, on the server if the file is
 * found there and otherwise on the local disk. Unless the file is local only, the constructor
 * first asks the server for its permissions, and editing is enabled once that check lets it
 * through. startRename() then runs a chain of network jobs, each started from the handler of the
 * one before: look up the new name, look up the old name, then move or rename. Nothing is changed
 * before both lookups have answered. Each failure ends the chain with a text in the error label
 * and leaves the dialog open.
 */
#include "invalidfilenamedialog.h"

#include "folder.h"
#include "csync/filesystem.h"
#include "csync/remotepermissions.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/davproperties.h"
#include "libsync/propfindjob.h"
#include "libsync/simplenetworkjob.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QVBoxLayout>

namespace Vyn {

namespace {
// Shows info messages and above by default.
Q_LOGGING_CATEGORY(lcInvalidFilenameDialog, "holvane.gui.invalidfilenamedialog", QtInfoMsg)

constexpr quint16 renameAndMoveBits = 0x10 | 0x20;

// Plain text matters because file names and server lists are put into these labels: a name like
// "<b>x" has to appear as typed and not as markup. The parent owns the label.
QLabel *plainLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(false);
    return label;
}
} // namespace

namespace Ui {
// Holds the dialog's own widgets. They are children of the dialog and deleted with it, so the
// pointers here own nothing.
struct InvalidFilenameDialog
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *descriptionLabel = nullptr;
    QLabel *explanationLabel = nullptr;

    /// The upper half; FileRenameDialog::addRenameForm adds the rest to verticalLayout.
    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("InvalidFilenameDialog"));
        dialog->resize(607, 192);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        descriptionLabel = plainLabel(dialog, QStringLiteral("descriptionLabel"));
        explanationLabel = plainLabel(dialog, QStringLiteral("explanationLabel"));
        verticalLayout->addWidget(descriptionLabel);
        verticalLayout->addWidget(explanationLabel);

        // The full qualification is needed because inside this struct the bare name means the
        // struct itself, which has no tr().
        dialog->setWindowTitle(::Vyn::InvalidFilenameDialog::tr("Invalid filename"));
    }
};
} // namespace Ui

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, QString filePath, FileLocation fileLocation,
                                             InvalidMode invalidMode, QWidget *parent)
    : FileRenameDialog(std::move(account), folder, std::move(filePath), parent)
    , _ui(std::make_unique<Ui::InvalidFilenameDialog>())
    , _fileLocation(fileLocation)
{
    // Has to come before addRenameForm(), which needs the layout created here.
    _ui->setupUi(this);
    addRenameForm(_ui->verticalLayout, tr("Please enter a new name for the file:"));

    if (invalidMode == InvalidMode::InvalidOnSystem) {
        _ui->descriptionLabel->setText(
            tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on this system.")
                .arg(originalFileName()));
        // Only what the file system of the folder refuses: most take everything but "/".
        const QStringList local = locallyRefusedCharacters(folderRestrictsFileNames(this->folder()));
        _ui->explanationLabel->setText(
            tr("The following characters are not allowed on the system: %1 leading/trailing spaces").arg(local.join(QLatin1Char(' '))));
    } else {
        _ui->descriptionLabel->setText(
            tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on the server.")
                .arg(originalFileName()));
        // The account parameter was handed on with std::move in the initializer list, so the
        // accessor is used; "this->" is needed because the parameter hides it.
        const Capabilities &capabilities = this->account()->capabilities();
        // Only rules the server really declares get a line. With the characters "<" and ":" and
        // three empty lists, the label shows the single line ending in "< :".
        QStringList lines;
        const QString blank = QStringLiteral(" ");
        if (const auto list = capabilities.forbiddenFilenameCharacters(); !list.isEmpty()) {
            lines << tr("The following characters are not allowed: %1").arg(list.join(blank));
        }
        if (const auto list = capabilities.forbiddenFilenameBasenames(); !list.isEmpty()) {
            lines << tr("The following basenames are not allowed: %1").arg(list.join(blank));
        }
        if (const auto list = capabilities.forbiddenFilenames(); !list.isEmpty()) {
            lines << tr("The following filenames are not allowed: %1").arg(list.join(blank));
        }
        if (const auto list = capabilities.forbiddenFilenameExtensions(); !list.isEmpty()) {
            lines << tr("The following file extensions are not allowed: %1").arg(list.join(blank));
        }
        _ui->explanationLabel->setText(lines.join(QLatin1Char('\n')));
    }

    // Set before the branch below, because allowRenaming() clears it again, for a local-only file
    // within this same constructor.
    _errorLabel->setText(tr("Checking rename permissions …"));

    // A local-only file has no permissions on the server to ask for.
    if (_fileLocation == FileLocation::LocalOnlyFile) {
        allowRenaming();
    } else {
        checkIfAllowedToRename();
    }
}

// Defined here, where the Ui struct is complete; a std::unique_ptr can't delete an incomplete
// type.
InvalidFilenameDialog::~InvalidFilenameDialog() = default;

QString InvalidFilenameDialog::remotePathOf(const QString &relativeName) const
{
    // Names are relative to the sync folder: with the remote path "/Docs/", "a/b.txt" becomes
    // "/Docs/a/b.txt". cleanPath() also removes doubled slashes.
    return QDir::cleanPath(folder()->remotePathTrailingSlash() + relativeName);
}

void InvalidFilenameDialog::checkIfAllowedToRename()
{
    auto *job = new PropfindJob(account(), remotePathOf(originalFileName()));
    job->setProperties({DavProperty::permissions, DavProperty::isMountRoot});
    // With the dialog as receiver, Qt drops the connection when the dialog is destroyed, so a late
    // answer can't reach a deleted object.
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onPropfindPermissionSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onPropfindPermissionError);
    job->start();
}

void InvalidFilenameDialog::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRenameComplete(values);
}

void InvalidFilenameDialog::onPropfindPermissionError(QNetworkReply *reply)
{
    onCheckIfAllowedToRenameComplete({}, reply);
}

// Both outcomes of the permission request end here. The reply is null on success, and the values
// are empty on failure.
void InvalidFilenameDialog::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    if (values.contains(DavProperty::permissions.key())) {
        const auto permissions = RemotePermissions::fromServerString(values.value(DavProperty::permissions.key()).toString(),
                                                                     RemotePermissions::MountedPermissionAlgorithm::WildGuessMountedSubProperty, {});
        // Comparing with the whole mask demands both bits. A value with only 0x10 set gives 0x10,
        // not 0x30, and is refused, whereas a plain non-zero test would let it pass.
        if ((permissions.rawValue() & renameAndMoveBits) != renameAndMoveBits) {
            _errorLabel->setText(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 404 means the server doesn't have the file, so no permission there stands against a
        // rename. Without any HTTP answer the status is 0 and is reported as an error.
        if (status != 404) {
            _errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(status));
            return;
        }
    }
    allowRenaming();
}

void InvalidFilenameDialog::allowRenaming()
{
    enableEditing();
    _errorLabel->setText(QString());
    // Comes after the label is cleared, so that a message from this check isn't wiped. It gets the
    // bare name: for "docs/ a.txt" that is " a.txt".
    processLeadingOrTrailingSpacesError(QFileInfo(filePath()).fileName());
}

void InvalidFilenameDialog::useInvalidName()
{
    Q_EMIT acceptedInvalidName(filePath());
}

// Starts the chain by asking for the new name. Here a successful lookup is the bad case, since it
// means the name is taken.
void InvalidFilenameDialog::startRename()
{
    auto *job = new PropfindJob(account(), remotePathOf(newFilename()));
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteDestinationFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onRemoteDestinationFileDoesNotExist);
    job->start();
}

void InvalidFilenameDialog::onRemoteDestinationFileAlreadyExists(const QVariantMap &values)
{
    Q_UNUSED(values)
    _errorLabel->setText(tr("Cannot rename file because a file with the same name does already exist on the server. Please pick another name."));
    // The same name would only meet the same answer, so confirming it again is blocked.
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void InvalidFilenameDialog::onRemoteDestinationFileDoesNotExist(QNetworkReply *reply)
{
    // Only "not found" means that the name is free; any other failure leaves it unknown.
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // A missing reply or one without an HTTP status counts as 0, and so as unknown rather than
    // free.
    if (status != 404) {
        qCWarning(lcInvalidFilenameDialog) << "Could not check the new name on the server, status" << status;
        _errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }

    // The new name is free; whether the old one exists on the server decides between a move there
    // and a local rename.
    auto *job = new PropfindJob(account(), remotePathOf(originalFileName()));
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteSourceFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onRemoteSourceFileDoesNotExist);
    job->start();
}

void InvalidFilenameDialog::onRemoteSourceFileAlreadyExists(const QVariantMap &values)
{
    Q_UNUSED(values)
    const QString davPath = account()->davUrl().path(QUrl::FullyDecoded);
    // The joined parts can bring doubled slashes, which cleanPath() folds: "/dav/x", "/" and
    // "/Docs/" with "b.txt" give "/dav/x/Docs/b.txt".
    const QString destination = QDir::cleanPath(davPath + QLatin1Char('/') + folder()->remotePathTrailingSlash() + newFilename());

    QUrl destinationUrl = account()->url();
    // The path is decoded up to here and encoded once, by toEncoded(). A new name "a%b.txt" is
    // therefore sent as "a%25b.txt" and not read as an escape sequence.
    destinationUrl.setPath(destination, QUrl::DecodedMode);
    destinationUrl.setQuery(QString());
    QNetworkRequest request;
    request.setRawHeader("Destination", destinationUrl.toEncoded());
    // Never replace a file that appeared under the new name in the meantime.
    request.setRawHeader("Overwrite", "F");

    auto *job = new SimpleNetworkJob(account(), this);
    job->prepareRequest("MOVE", joinUrlPath(account()->davUrl(), remotePathOf(originalFileName())), request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &InvalidFilenameDialog::onMoveJobFinished);
    job->start();
}

void InvalidFilenameDialog::onMoveJobFinished(QNetworkReply *reply)
{
    // If the new name was taken since the lookup, the server refuses the move because of the
    // "Overwrite" header, and that arrives here as an error too.
    if (reply && reply->error() == QNetworkReply::NoError) {
        // The qualified call runs QDialog's own accept() and closes the dialog, whatever a
        // subclass's override would do.
        QDialog::accept();
        return;
    }
    qCWarning(lcInvalidFilenameDialog) << "Renaming on the server failed:" << (reply ? reply->errorString() : QStringLiteral("no reply"));
    _errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
}

void InvalidFilenameDialog::onRemoteSourceFileDoesNotExist(QNetworkReply *reply)
{
    Q_UNUSED(reply)
    const QString source = QDir::cleanPath(folder()->path() + originalFileName());
    const QString destination = QDir::cleanPath(folder()->path() + newFilename());
    QString error;
    // On failure the dialog stays open with the file system's reason, so another name can be
    // tried.
    if (!FileSystem::rename(source, destination, &error)) {
        _errorLabel->setText(tr("Could not rename local file. %1").arg(error));
        return;
    }
    QDialog::accept();
}

} // namespace Vyn
