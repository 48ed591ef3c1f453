#pragma once

#include "accountstate.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

namespace Vyn {

class EditLocallyJob;
class EditLocallyVerificationJob;
namespace Mac {
class FileProviderEditLocallyJob;
}

/**
 * Takes requests to open a server file in a local application ("hv://open/..." links): has the
 * server confirm the link's token, then opens the file through the sync folder that holds it, or
 * shows it in its File Provider domain when the account works through one. Keeps
 * at most one job of each kind per token, and is the one place that shows an edit-locally error to
 * the user.
 *
 * One instance per process, created on first use. The token is a secret: it is never logged.
 */
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    /// A parsed "hv://open/{user id}/{server path}?token=..." link.
    struct EditLocallyInputData
    {
        QString userId;
        QString relPath;
        QString token;
    };

    static EditLocallyManager *instance();

    [[nodiscard]] static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);

    /// Shows an edit-locally error: a tray notification, a warning box and a log line.
    static void showError(const QString &message, const QString &informativeText);
    /// The notification of showError() alone.
    static void showErrorNotification(const QString &title, const QString &message);
    /// The warning box of showError() alone: non-modal, deleted when closed; while it is open,
    /// a later error replaces its texts.
    static void showErrorMessageBox(const QString &message, const QString &informativeText);

    /// Whether a check or an edit job runs for @p token.
    [[nodiscard]] bool hasJobsFor(const QString &token) const;

public Q_SLOTS:
    /// Takes an "hv://open/{user id}/{server path}?token=..." link.
    void handleRequest(const QUrl &url);
    void verify(const Vyn::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    void editLocallyFileProvider(const Vyn::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    void editLocally(const Vyn::AccountStatePtr &accountState, const QString &relPath, const QString &token);

private:
    EditLocallyManager() = default;

    void removeVerificationJob(const QString &token);
    void removeEditLocallyJob(const QString &token);
    void removeEditLocallyFileProviderJob(const QString &token);

    QHash<QString, QSharedPointer<EditLocallyVerificationJob>> _verificationJobs;
    QHash<QString, QSharedPointer<EditLocallyJob>> _editLocallyJobs;
    QHash<QString, QSharedPointer<Mac::FileProviderEditLocallyJob>> _editLocallyFileProviderJobs;
};

} // namespace Vyn
