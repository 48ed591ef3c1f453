#pragma once

#include "libsync/accountfwd.h"

#include <QDialog>
#include <QPointer>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace Vyn {

class Folder;

/**
 * What the dialogs that rename one file of a sync folder to a typed name share: the lower half of
 * their form (a prompt, the name's line edit, an error line and the OK and Cancel buttons), the
 * file's path relative to the folder, the validation of the typed name and the offer to use a
 * name with leading or trailing blanks as it stands. Each dialog adds its upper half and how it
 * renames.
 */
class FileRenameDialog : public QDialog
{
    Q_OBJECT
public:
    ~FileRenameDialog() override;

    /// Takes the typed name, without surrounding blanks, and starts the rename; the dialog stays
    /// open until the rename is done.
    void accept() override;

    /// The folder of @p filePath relative to @p folderPath (which ends in "/"), followed by "/";
    /// empty for a file in the folder's root.
    [[nodiscard]] static QString relativeFolderPath(const QString &filePath, const QString &folderPath);
    /// The characters a name may not hold on a local file system: only "/" on most, also
    /// \ : ? * " < > | on those that take only the names Windows takes (@p restrictedFileSystem).
    [[nodiscard]] static QStringList locallyRefusedCharacters(bool restrictedFileSystem);
    /// Whether the local file system of @p folder takes only the names Windows takes.
    [[nodiscard]] static bool folderRestrictsFileNames(Folder *folder);
    /// What a file name in @p folder may not hold: what its local file system and its server refuse.
    [[nodiscard]] static QStringList refusedCharacters(Folder *folder, const AccountPtr &account);
    /// The entries of @p refused that @p text holds, each once, in order of first occurrence.
    [[nodiscard]] static QStringList illegalCharactersIn(const QString &text, const QStringList &refused);
    /// Whether @p text may be used as a new name that replaces @p oldName.
    [[nodiscard]] static bool isValidNewName(const QString &text, const QString &oldName, const QStringList &refused);
    /// The message for leading or trailing blanks in @p fileName; empty when there are none.
    [[nodiscard]] static QString spacesError(const QString &fileName);

public Q_SLOTS:
    /// The "Use invalid name" button: the typed name has leading or trailing blanks, and the
    /// user takes the name as it stands.
    virtual void useInvalidName() = 0;

protected:
    FileRenameDialog(AccountPtr account, Folder *folder, QString filePath, QWidget *parent);

    /// Adds the lower half of the form to @p layout, with @p prompt above the name's line edit,
    /// which holds the file's name. OK ("Rename file") and the line edit start disabled.
    void addRenameForm(QVBoxLayout *layout, const QString &prompt);
    /// Enables OK and the line edit, its whole text selected.
    void enableEditing();
    /// Offers "Use invalid name" when @p fileName has leading or trailing blanks, and says why;
    /// removes the offer otherwise. True when it is made.
    bool processLeadingOrTrailingSpacesError(const QString &fileName);
    /// Renames the file to newFilename() (relative to the folder's root).
    virtual void startRename() = 0;
    /// Adds the button that offers to use a name with leading or trailing blanks.
    virtual QPushButton *addUseInvalidNameButton();

    [[nodiscard]] const AccountPtr &account() const { return _account; }
    [[nodiscard]] Folder *folder() const { return _folder; }
    /// The file's absolute local path.
    [[nodiscard]] const QString &filePath() const { return _filePath; }
    /// The file's path relative to the folder's root.
    [[nodiscard]] const QString &originalFileName() const { return _originalFileName; }
    /// The typed name, relative to the folder's root, set when a rename starts.
    [[nodiscard]] const QString &newFilename() const { return _newFilename; }
    void setNewFilename(const QString &typedName) { _newFilename = _relativeFilePath + typedName; }
    /// What the typed name may not hold.
    [[nodiscard]] const QStringList &refused() const { return _refusedCharacters; }

    QLabel *_label = nullptr;
    QLineEdit *_filenameLineEdit = nullptr;
    QLabel *_errorLabel = nullptr;
    QDialogButtonBox *_buttonBox = nullptr;

private:
    void onFilenameLineEditTextChanged(const QString &text);

    AccountPtr _account;
    Folder *_folder;
    QString _filePath;
    QString _relativeFilePath;
    QString _originalFileName;
    QString _newFilename;
    QStringList _refusedCharacters;
    QPointer<QPushButton> _useInvalidNameButton;
};

} // namespace Vyn
