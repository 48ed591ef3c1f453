#pragma once

#include "filerenamedialog.h"

#include <QVariantMap>

#include <memory>

class QNetworkReply;

namespace Vyn {

namespace Ui {
struct InvalidFilenameDialog;
}

/**
 * Lets the user rename a file whose name this system or the server does not allow: asks the
 * server for the rename permission, validates the new name as it is typed, checks that it is
 * free on the server and renames, on the server when the file is there, otherwise locally.
 */
class InvalidFilenameDialog : public FileRenameDialog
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

Q_SIGNALS:
    void acceptedInvalidName(const QString &filePath);

public Q_SLOTS:
    /// Keeps the file's name: emits acceptedInvalidName, and the dialog closes as rejected.
    void useInvalidName() override;

protected:
    void startRename() override;

private:
    void checkIfAllowedToRename();
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void allowRenaming();
    void onRemoteDestinationFileAlreadyExists(const QVariantMap &values);
    void onRemoteDestinationFileDoesNotExist(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists(const QVariantMap &values);
    void onRemoteSourceFileDoesNotExist(QNetworkReply *reply);
    void onMoveJobFinished(QNetworkReply *reply);
    [[nodiscard]] QString remotePathOf(const QString &relativeName) const;

    std::unique_ptr<Ui::InvalidFilenameDialog> _ui;
    FileLocation _fileLocation;
};

} // namespace Vyn
