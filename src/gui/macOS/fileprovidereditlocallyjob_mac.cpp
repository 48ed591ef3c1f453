/*
 * Turns an item identifier from the server into a path the user can see and reveals it in the file
 * manager. The account leads to its domain, the domain to its manager, and the manager answers
 * asynchronously with the path. That answer is carried over to the application's thread before the
 * job is touched. A failure at any of these stages ends in notAvailable().
 */
#include "fileprovidereditlocallyjob.h"

#include "fileprovider.h"
#include "fileproviderdomainmanager.h"
#include "libsync/account.h"
#include "platform/fileprovider/fileprovidermanager.h"
#include "platform/workspace/workspace.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

namespace Vyn::Mac {

namespace {
Q_LOGGING_CATEGORY(lcFileProviderEditLocallyJobMac, "holvane.gui.fileprovidereditlocallymac", QtInfoMsg)
}

void FileProviderEditLocallyJob::openFileProviderFile(const QString &quId)
{
    qCDebug(lcFileProviderEditLocallyJobMac) << "Opening file provider file with QU ID" << quId;
    const AccountPtr account = _accountState->account();
    const QString accountKey = account->userIdAtHostWithPort();
    const auto domain = FileProvider::instance()->domainManager()->domainForAccount(account.data());
    if (!domain) {
        qCWarning(lcFileProviderEditLocallyJobMac) << "Could not get domain for account:" << accountKey;
        Q_EMIT notAvailable();
        return;
    }
    const auto manager = Platform::FileProviderRegistry::shared()->managerForDomain(*domain);
    if (!manager) {
        qCWarning(lcFileProviderEditLocallyJobMac) << "Could not get file provider manager for domain of account:" << accountKey;
        Q_EMIT notAvailable();
        return;
    }
    // The answer comes on the registry's thread; the job may be gone by then.
    const QPointer<FileProviderEditLocallyJob> job(this);
    // The callback works on its own copies and uses no member of the job, which it must not touch
    // on this thread.
    manager->getUserVisibleUrl(quId, [job, manager, quId](const QString &path, const Platform::FileProviderError &error) {
        if (error.isError()) {
            qCWarning(lcFileProviderEditLocallyJobMac).noquote() << "Error getting user visible URL for item:" << error.description;
        } else if (path.isEmpty()) {
            qCWarning(lcFileProviderEditLocallyJobMac) << "Got nil user visible URL for item" << quId;
        } else {
            qCDebug(lcFileProviderEditLocallyJobMac) << "Revealing file provider item in Finder:" << path;
        }
        // An error and an empty path count alike: the item cannot be shown through the domain.
        const bool found = !error.isError() && !path.isEmpty();
        // The application object is the context because it does not depend on the job's lifetime.
        // The pointer is tested inside the queued call, on the thread where the job's signals are
        // then emitted, and not on the registry's thread.
        QMetaObject::invokeMethod(qApp, [job, path, found] {
            if (!job)
                return;
            if (!found) {
                Q_EMIT job->notAvailable();
                return;
            }
            // The reveal needs nothing of the job, which its owner may drop on finished().
            QTimer::singleShot(0, [path] {
                qCDebug(lcFileProviderEditLocallyJobMac) << "Activating Finder for file provider item:" << path;
                Platform::Workspace::revealInFileManager(path);
            });
            Q_EMIT job->finished();
        }, Qt::QueuedConnection);
    });
}

} // namespace Vyn::Mac
