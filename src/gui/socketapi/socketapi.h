#pragma once

#include "libsync/account.h"

#include <QObject>

namespace Vyn {

/**
 * The command set behind the file manager's badges and context menus. Requests that need a
 * window are raised as signals for the desktop hub.
 */
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);

Q_SIGNALS:
    void shareCommandReceived(const QString &localPath);
    void governanceLabelsCommandReceived(Vyn::AccountPtr account, const QString &filePath, const QString &fileId);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
    void resolveConflictCommandReceived(const QString &conflictedPath, const QString &basePath, const QString &baseName,
        const QString &folderAlias);
    void moveItemCommandReceived(const QString &localPath, const QString &defaultTarget);
};

} // namespace Vyn
