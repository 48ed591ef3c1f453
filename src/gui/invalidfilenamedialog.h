#pragma once

#include "libsync/account.h"

#include <QDialog>
#include <QVariantMap>

#include <memory>

class QNetworkReply;

namespace Vyn {

class Folder;

namespace Ui {
struct InvalidFilenameDialog;
}

/**
 * Lets the user rename a file whose name this system or the server does not allow: asks the
 * server for the rename permission, validates the new name as it is typed, checks that it is
 * free on the server and renames, on the server when the file is there, otherwise locally.
 */
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    enum class InvalidMode {
        InvalidOnSystem,
        InvalidOnServer,
    };
    Q_ENUM(InvalidMode)

    enum class FileLocation {
        ServerFile,
        LocalOnlyFile,
    };
    Q_ENUM(FileLocation)

    InvalidFilenameDialog(AccountPtr account, Folder *folder, QString filePath, FileLocation fileLocation,
                          InvalidMode invalidMode, QWidget *parent = nullptr);
    ~InvalidFilenameDialog() override;

    void accept() override;

    /// The folder of @p filePath relative to @p folderPath (which ends in "/"), followed by "/";
    /// empty for a file in the folder's root.
    [[nodiscard]] static QString relativeFolderPath(const QString &filePath, const QString &folderPath);
    /// The characters a name may not hold on a local file system: only "/" on most, also
    /// \ : ? * " < > | on those that take only the names Windows takes (@p restrictedFileSystem).
    [[nodiscard]] static QStringList locallyRefusedCharacters(bool restrictedFileSystem);
    /// What a file name in @p folder may not hold: what its local file system and its server refuse.
    [[nodiscard]] static QStringList refusedCharacters(Folder *folder, const AccountPtr &account);
    /// The entries of @p refused that @p text holds, each once, in order of first occurrence.
    [[nodiscard]] static QStringList illegalCharactersIn(const QString &text, const QStringList &refused);
    /// Whether @p text may be used as a new name that replaces @p oldName.
    [[nodiscard]] static bool isValidNewName(const QString &text, const QString &oldName, const QStringList &refused);
    /// The message for leading or trailing blanks in @p fileName; empty when there are none.
    [[nodiscard]] static QString spacesError(const QString &fileName);

Q_SIGNALS:
    void acceptedInvalidName(const QString &filePath);

public Q_SLOTS:
    void useInvalidName();

private:
    void checkIfAllowedToRename();
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void allowRenaming();
    void onFilenameLineEditTextChanged(const QString &text);
    bool processLeadingOrTrailingSpacesError(const QString &fileName);
    void onRemoteDestinationFileAlreadyExists(const QVariantMap &values);
    void onRemoteDestinationFileDoesNotExist(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists(const QVariantMap &values);
    void onRemoteSourceFileDoesNotExist(QNetworkReply *reply);
    void onMoveJobFinished(QNetworkReply *reply);
    [[nodiscard]] QString remotePathOf(const QString &relativeName) const;

    std::unique_ptr<Ui::InvalidFilenameDialog> _ui;
    AccountPtr _account;
    Folder *_folder;
    QString _filePath;
    QString _relativeFilePath;
    QString _originalFileName;
    QString _newFilename;
    QStringList _refusedCharacters;
    FileLocation _fileLocation;
};

} // namespace Vyn
