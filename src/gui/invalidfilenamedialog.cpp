#include "invalidfilenamedialog.h"

#include "folder.h"
#include "csync/filesystem.h"
#include "csync/remotepermissions.h"
#include "libsync/davproperties.h"
#include "libsync/propfindjob.h"
#include "libsync/simplenetworkjob.h"
#include "libsync/syncengine.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcInvalidFilenameDialog, "holvane.gui.invalidfilenamedialog", QtInfoMsg)

constexpr quint16 renameAndMoveBits = 0x10 | 0x20;

/// Whether the local file system of @p folder takes only the names Windows takes; the folder's
/// engine may have been told, else the file system's type says.
bool folderRestrictsFileNames(Folder *folder)
{
    return folder->syncEngine().restrictedFileNames().value_or(FileSystem::isRestrictedFileSystem(folder->path()));
}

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
struct InvalidFilenameDialog
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *descriptionLabel = nullptr;
    QLabel *explanationLabel = nullptr;
    QLabel *label = nullptr;
    QLineEdit *filenameLineEdit = nullptr;
    QLabel *errorLabel = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("InvalidFilenameDialog"));
        dialog->resize(607, 192);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        descriptionLabel = plainLabel(dialog, QStringLiteral("descriptionLabel"));
        explanationLabel = plainLabel(dialog, QStringLiteral("explanationLabel"));
        label = plainLabel(dialog, QStringLiteral("label"));
        filenameLineEdit = new QLineEdit(dialog);
        filenameLineEdit->setObjectName(QStringLiteral("filenameLineEdit"));
        errorLabel = new QLabel(dialog);
        errorLabel->setObjectName(QStringLiteral("errorLabel"));
        errorLabel->setTextFormat(Qt::PlainText);
        QPalette palette = errorLabel->palette();
        palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
        palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
        errorLabel->setPalette(palette);
        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));

        for (QWidget *widget : std::initializer_list<QWidget *>{descriptionLabel, explanationLabel, label, filenameLineEdit, errorLabel, buttonBox}) {
            verticalLayout->addWidget(widget);
        }

        dialog->setWindowTitle(::Vyn::InvalidFilenameDialog::tr("Invalid filename"));
        label->setText(::Vyn::InvalidFilenameDialog::tr("Please enter a new name for the file:"));
        filenameLineEdit->setPlaceholderText(::Vyn::InvalidFilenameDialog::tr("New filename"));
    }
};
} // namespace Ui

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, QString filePath, FileLocation fileLocation,
                                             InvalidMode invalidMode, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::InvalidFilenameDialog>())
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(std::move(filePath))
    , _fileLocation(fileLocation)
{
    Q_ASSERT(_account);
    Q_ASSERT(_folder);

    const QFileInfo filePathInfo(_filePath);
    _relativeFilePath = relativeFolderPath(_filePath, _folder->path());
    _originalFileName = _relativeFilePath + filePathInfo.fileName();

    _ui->setupUi(this);
    auto *okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    okButton->setEnabled(false);
    okButton->setText(tr("Rename file"));

    _refusedCharacters = refusedCharacters(_folder, _account);

    if (invalidMode == InvalidMode::InvalidOnSystem) {
        _ui->descriptionLabel->setText(
            tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on this system.")
                .arg(_originalFileName));
        // Only what the file system of the folder refuses: most take everything but "/".
        const QStringList local = locallyRefusedCharacters(folderRestrictsFileNames(_folder));
        _ui->explanationLabel->setText(
            tr("The following characters are not allowed on the system: %1 leading/trailing spaces").arg(local.join(QLatin1Char(' '))));
    } else {
        _ui->descriptionLabel->setText(
            tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on the server.")
                .arg(_originalFileName));
        const Capabilities &capabilities = _account->capabilities();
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

    _ui->filenameLineEdit->setText(filePathInfo.fileName());

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    _ui->errorLabel->setText(tr("Checking rename permissions …"));
    okButton->setEnabled(false);
    _ui->filenameLineEdit->setEnabled(false);

    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::onFilenameLineEditTextChanged);

    if (_fileLocation == FileLocation::LocalOnlyFile) {
        allowRenaming();
    } else {
        checkIfAllowedToRename();
    }
}

InvalidFilenameDialog::~InvalidFilenameDialog() = default;

QString InvalidFilenameDialog::relativeFolderPath(const QString &filePath, const QString &folderPath)
{
    QString result = QFileInfo(filePath).path() + QLatin1Char('/');
    // Only the folder's own root is stripped, never a matching piece further down.
    if (!folderPath.isEmpty() && result.startsWith(folderPath)) {
        result.remove(0, folderPath.size());
    }
    if (!result.isEmpty() && !result.endsWith(QLatin1Char('/'))) {
        result.append(QLatin1Char('/'));
    }
    return result;
}

QStringList InvalidFilenameDialog::locallyRefusedCharacters(bool restrictedFileSystem)
{
    if (!restrictedFileSystem)
        return {QStringLiteral("/")};
    return {QStringLiteral("\\"), QStringLiteral("/"), QStringLiteral(":"), QStringLiteral("?"), QStringLiteral("*"),
            QStringLiteral("\""), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("|")};
}

QStringList InvalidFilenameDialog::refusedCharacters(Folder *folder, const AccountPtr &account)
{
    QStringList refused = locallyRefusedCharacters(folderRestrictsFileNames(folder));
    if (account) {
        const QStringList serverRefused = account->capabilities().forbiddenFilenameCharacters();
        for (const QString &entry : serverRefused) {
            if (!entry.isEmpty() && !refused.contains(entry))
                refused.append(entry);
        }
    }
    return refused;
}

QStringList InvalidFilenameDialog::illegalCharactersIn(const QString &text, const QStringList &refused)
{
    QList<std::pair<qsizetype, QString>> found;
    for (const QString &entry : refused) {
        if (const qsizetype at = text.indexOf(entry); !entry.isEmpty() && at >= 0)
            found.append({at, entry});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList result;
    for (const auto &[at, entry] : std::as_const(found))
        result.append(entry);
    return result;
}

bool InvalidFilenameDialog::isValidNewName(const QString &text, const QString &oldName, const QStringList &refused)
{
    // A name of nothing but blanks would name the folder itself.
    return text != oldName && !text.trimmed().isEmpty() && illegalCharactersIn(text, refused).isEmpty()
        && !text.endsWith(QLatin1Char('.'));
}

QString InvalidFilenameDialog::spacesError(const QString &fileName)
{
    const bool leading = fileName.startsWith(QLatin1Char(' '));
    const bool trailing = fileName.endsWith(QLatin1Char(' '));
    if (leading && trailing) {
        return tr("Filename contains leading and trailing spaces.");
    }
    if (leading) {
        return tr("Filename contains leading spaces.");
    }
    if (trailing) {
        return tr("Filename contains trailing spaces.");
    }
    return {};
}

QString InvalidFilenameDialog::remotePathOf(const QString &relativeName) const
{
    return QDir::cleanPath(_folder->remotePathTrailingSlash() + relativeName);
}

void InvalidFilenameDialog::checkIfAllowedToRename()
{
    auto *job = new PropfindJob(_account, remotePathOf(_originalFileName));
    job->setProperties({DavProperty::permissions, DavProperty::isMountRoot});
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

void InvalidFilenameDialog::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    if (values.contains(DavProperty::permissions.key())) {
        const auto permissions = RemotePermissions::fromServerString(values.value(DavProperty::permissions.key()).toString(),
                                                                     RemotePermissions::MountedPermissionAlgorithm::WildGuessMountedSubProperty, {});
        if ((permissions.rawValue() & renameAndMoveBits) != renameAndMoveBits) {
            _ui->errorLabel->setText(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 404) {
            _ui->errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(status));
            return;
        }
    }
    allowRenaming();
}

void InvalidFilenameDialog::allowRenaming()
{
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    _ui->filenameLineEdit->setEnabled(true);
    _ui->filenameLineEdit->selectAll();
    _ui->errorLabel->setText(QString());

    processLeadingOrTrailingSpacesError(QFileInfo(_filePath).fileName());
}

bool InvalidFilenameDialog::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    if (auto *noButton = _ui->buttonBox->button(QDialogButtonBox::No)) {
        _ui->buttonBox->removeButton(noButton);
        noButton->deleteLater();
    }

    const QString error = spacesError(fileName);
    if (error.isEmpty()) {
        return false;
    }
    _ui->errorLabel->setText(error);
    auto *useInvalidNameButton = _ui->buttonBox->addButton(QDialogButtonBox::No);
    useInvalidNameButton->setText(tr("Use invalid name"));
    connect(useInvalidNameButton, &QPushButton::clicked, this, &InvalidFilenameDialog::useInvalidName);
    return true;
}

void InvalidFilenameDialog::useInvalidName()
{
    Q_EMIT acceptedInvalidName(_filePath);
}

void InvalidFilenameDialog::onFilenameLineEditTextChanged(const QString &text)
{
    const bool valid = isValidNewName(text, _originalFileName, _refusedCharacters);

    _ui->errorLabel->setText(QString());
    if (!processLeadingOrTrailingSpacesError(text) && !valid) {
        _ui->errorLabel->setText(
            tr("Filename contains illegal characters: %1").arg(illegalCharactersIn(text, _refusedCharacters).join(QLatin1Char(' '))));
    }
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(valid);
}

void InvalidFilenameDialog::accept()
{
    const QString typed = _ui->filenameLineEdit->text().trimmed();
    if (typed.isEmpty()) {
        // An empty name would rename the file onto its own folder.
        _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
        return;
    }
    _newFilename = _relativeFilePath + typed;

    auto *job = new PropfindJob(_account, remotePathOf(_newFilename));
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteDestinationFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onRemoteDestinationFileDoesNotExist);
    job->start();
}

void InvalidFilenameDialog::onRemoteDestinationFileAlreadyExists(const QVariantMap &values)
{
    Q_UNUSED(values)
    _ui->errorLabel->setText(tr("Cannot rename file because a file with the same name does already exist on the server. Please pick another name."));
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void InvalidFilenameDialog::onRemoteDestinationFileDoesNotExist(QNetworkReply *reply)
{
    // Only "not found" means that the name is free; any other failure leaves it unknown.
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (status != 404) {
        qCWarning(lcInvalidFilenameDialog) << "Could not check the new name on the server, status" << status;
        _ui->errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }

    auto *job = new PropfindJob(_account, remotePathOf(_originalFileName));
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteSourceFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onRemoteSourceFileDoesNotExist);
    job->start();
}

void InvalidFilenameDialog::onRemoteSourceFileAlreadyExists(const QVariantMap &values)
{
    Q_UNUSED(values)
    const QString davPath = _account->davUrl().path(QUrl::FullyDecoded);
    const QString destination = QDir::cleanPath(davPath + QLatin1Char('/') + _folder->remotePathTrailingSlash() + _newFilename);

    QUrl destinationUrl = _account->url();
    destinationUrl.setPath(destination, QUrl::DecodedMode);
    destinationUrl.setQuery(QString());
    QNetworkRequest request;
    request.setRawHeader("Destination", destinationUrl.toEncoded());
    // Never replace a file that appeared under the new name in the meantime.
    request.setRawHeader("Overwrite", "F");

    auto *job = new SimpleNetworkJob(_account, this);
    job->prepareRequest("MOVE", joinUrlPath(_account->davUrl(), remotePathOf(_originalFileName)), request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &InvalidFilenameDialog::onMoveJobFinished);
    job->start();
}

void InvalidFilenameDialog::onMoveJobFinished(QNetworkReply *reply)
{
    if (reply && reply->error() == QNetworkReply::NoError) {
        QDialog::accept();
        return;
    }
    qCWarning(lcInvalidFilenameDialog) << "Renaming on the server failed:" << (reply ? reply->errorString() : QStringLiteral("no reply"));
    _ui->errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
}

void InvalidFilenameDialog::onRemoteSourceFileDoesNotExist(QNetworkReply *reply)
{
    Q_UNUSED(reply)
    const QString source = QDir::cleanPath(_folder->path() + _originalFileName);
    const QString destination = QDir::cleanPath(_folder->path() + _newFilename);
    QString error;
    if (!FileSystem::rename(source, destination, &error)) {
        _ui->errorLabel->setText(tr("Could not rename local file. %1").arg(error));
        return;
    }
    QDialog::accept();
}

} // namespace Vyn
