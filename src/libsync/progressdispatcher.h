#pragma once

#include "errorcategory.h"
#include "progressinfo.h"
#include "syncfileitem.h"

#include <QObject>
#include <QStringList>

namespace Vyn {

/**
 * The process-wide relay of sync progress, completed items and errors, by folder alias.
 *
 * Folders post here; the hub, the tray users and the folders themselves listen. It lives
 * on the GUI thread until shutdown and filters nothing.
 */
class ProgressDispatcher : public QObject
{
    Q_OBJECT
public:
    static ProgressDispatcher *instance();
    ~ProgressDispatcher() override;

    /// Passes a folder's progress to the receivers of progressInfo.
    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

Q_SIGNALS:
    void progressInfo(const QString &folder, const ProgressInfo &progress);
    void itemCompleted(const QString &folder, const SyncFileItemPtr &item, ErrorCategory category);
    void syncError(const QString &folder, const QString &message, ErrorCategory category);
    void addErrorToGui(const QString &folder, SyncFileItem::Status status, const QString &errorMessage,
                       const QString &subject, ErrorCategory category);
    /// The conflict copies (folder-relative paths) a folder has after a run; may be empty.
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

private:
    explicit ProgressDispatcher(QObject *parent = nullptr);
};

} // namespace Vyn
