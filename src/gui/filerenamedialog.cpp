/*
 * Runs the part of a rename dialog that does not depend on how the file is renamed. The
 * constructor works out the file's relative path and the refused characters; a subclass then calls
 * addRenameForm() and, once renaming is possible, enableEditing(). Each edit of the name goes
 * through the static validation helpers, which set the error line, the OK button and the extra
 * button for outer blanks. accept() stores the new relative name and hands over to the subclass's
 * startRename().
 */
#include "filerenamedialog.h"

#include "folder.h"
#include "csync/filesystem.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/syncengine.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Vyn {

FileRenameDialog::FileRenameDialog(AccountPtr account, Folder *folder, QString filePath, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(std::move(filePath))
{
    Q_ASSERT(_account);
    Q_ASSERT(_folder);
    // The relative folder has to be known before the names built on it. For
    // "/home/u/Sync/Docs/a.txt" in "/home/u/Sync/" it is "Docs/", which makes the original name
    // "Docs/a.txt"; setNewFilename() later puts the same "Docs/" before the typed name.
    _relativeFilePath = relativeFolderPath(_filePath, _folder->path());
    _originalFileName = _relativeFilePath + QFileInfo(_filePath).fileName();
    // Taken once per dialog, so a change of the server's capabilities while it is open has no
    // effect on the validation.
    _refusedCharacters = refusedCharacters(_folder, _account);
}

FileRenameDialog::~FileRenameDialog() = default;

void FileRenameDialog::addRenameForm(QVBoxLayout *layout, const QString &prompt)
{
    _label = new QLabel(prompt, this);
    _label->setObjectName(QStringLiteral("label"));
    _label->setTextFormat(Qt::PlainText);
    _label->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    _filenameLineEdit = new QLineEdit(this);
    _filenameLineEdit->setObjectName(QStringLiteral("filenameLineEdit"));
    _filenameLineEdit->setPlaceholderText(tr("New filename"));
    _filenameLineEdit->setText(QFileInfo(_filePath).fileName());
    _filenameLineEdit->setEnabled(false);
    // What the server or the file system says goes here: never read as markup.
    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::PlainText);
    QPalette palette = _errorLabel->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    _errorLabel->setPalette(palette);
    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto *okButton = _buttonBox->button(QDialogButtonBox::Ok);
    okButton->setText(tr("Rename file"));
    okButton->setEnabled(false);
    for (QWidget *widget : std::initializer_list<QWidget *>{_label, _filenameLineEdit, _errorLabel, _buttonBox})
        layout->addWidget(widget);

    connect(_buttonBox, &QDialogButtonBox::accepted, this, &FileRenameDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the line edit got the present name, so that filling the form in does not
    // already run the validation and show an error.
    connect(_filenameLineEdit, &QLineEdit::textChanged, this, &FileRenameDialog::onFilenameLineEditTextChanged);
}

void FileRenameDialog::enableEditing()
{
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    _filenameLineEdit->setEnabled(true);
    _filenameLineEdit->selectAll();
}

QString FileRenameDialog::relativeFolderPath(const QString &filePath, const QString &folderPath)
{
    // A file in the root, "/home/u/Sync/a.txt", gives "/home/u/Sync/" here. That equals the folder
    // path, so stripping it leaves an empty string and no stray slash.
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

QStringList FileRenameDialog::locallyRefusedCharacters(bool restrictedFileSystem)
{
    if (!restrictedFileSystem)
        return {QStringLiteral("/")};
    return {QStringLiteral("\\"), QStringLiteral("/"), QStringLiteral(":"), QStringLiteral("?"), QStringLiteral("*"),
            QStringLiteral("\""), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("|")};
}

// The engine's answer wins when it has one, but the file system is asked in any case, because the
// argument of value_or() is evaluated before the call.
bool FileRenameDialog::folderRestrictsFileNames(Folder *folder)
{
    // The folder's engine may have been told, else the file system's type says.
    return folder->syncEngine().restrictedFileNames().value_or(FileSystem::isRestrictedFileSystem(folder->path()));
}

QStringList FileRenameDialog::refusedCharacters(Folder *folder, const AccountPtr &account)
{
    QStringList refused = locallyRefusedCharacters(folderRestrictsFileNames(folder));
    if (account) {
        const QStringList serverRefused = account->capabilities().forbiddenFilenameCharacters();
        for (const QString &entry : serverRefused) {
            // An empty entry would be found at position 0 of every text, and an entry the local
            // list already has would be reported to the user twice.
            if (!entry.isEmpty() && !refused.contains(entry))
                refused.append(entry);
        }
    }
    return refused;
}

QStringList FileRenameDialog::illegalCharactersIn(const QString &text, const QStringList &refused)
{
    QList<std::pair<qsizetype, QString>> found;
    for (const QString &entry : refused) {
        if (const qsizetype at = text.indexOf(entry); !entry.isEmpty() && at >= 0)
            found.append({at, entry});
    }
    // Sorted by position in the text: "a?b:c" holds "?" at 1 and ":" at 3, so the message names
    // "?" first whatever their order in the refused list. The sort is stable, so entries that
    // start at the same position keep the list's order.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList result;
    for (const auto &[at, entry] : std::as_const(found))
        result.append(entry);
    return result;
}

bool FileRenameDialog::isValidNewName(const QString &text, const QString &oldName, const QStringList &refused)
{
    // A name of nothing but blanks would name the folder itself.
    return text != oldName && !text.trimmed().isEmpty() && illegalCharactersIn(text, refused).isEmpty()
        && !text.endsWith(QLatin1Char('.'));
}

QString FileRenameDialog::spacesError(const QString &fileName)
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

QPushButton *FileRenameDialog::addUseInvalidNameButton()
{
    return _buttonBox->addButton(QDialogButtonBox::No);
}

bool FileRenameDialog::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    // The button of the previous edit goes first, so there is at most one at a time.
    // removeButton() only takes it out of the box without deleting it, hence deleteLater(); the
    // QPointer turns null by itself afterwards.
    if (_useInvalidNameButton) {
        _buttonBox->removeButton(_useInvalidNameButton);
        _useInvalidNameButton->deleteLater();
    }

    const QString error = spacesError(fileName);
    if (error.isEmpty()) {
        return false;
    }
    _errorLabel->setText(error);
    _useInvalidNameButton = addUseInvalidNameButton();
    _useInvalidNameButton->setText(tr("Use invalid name"));
    connect(_useInvalidNameButton, &QPushButton::clicked, this, &FileRenameDialog::useInvalidName);
    return true;
}

void FileRenameDialog::onFilenameLineEditTextChanged(const QString &text)
{
    const bool valid = isValidNewName(text, _originalFileName, _refusedCharacters);

    _errorLabel->setText(QString());
    // The check for blanks has to stay the first operand: it also removes an outdated button, and
    // must therefore run for valid names too. Its message takes precedence over the one about
    // illegal characters.
    if (!processLeadingOrTrailingSpacesError(text) && !valid) {
        _errorLabel->setText(
            tr("Filename contains illegal characters: %1").arg(illegalCharactersIn(text, _refusedCharacters).join(QLatin1Char(' '))));
    }
    // Outer blanks alone do not disable OK, since accept() trims them. Keeping them is what the
    // extra button is for.
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(valid);
}

void FileRenameDialog::accept()
{
    const QString typed = _filenameLineEdit->text().trimmed();
    if (typed.isEmpty()) {
        // An empty name would rename the file onto its own folder.
        _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
        return;
    }
    // The name must be stored before the rename starts, as startRename() takes it from
    // newFilename(). QDialog::accept() is not called here, so closing the dialog is left to the
    // subclass.
    setNewFilename(typed);
    startRename();
}

} // namespace Vyn
