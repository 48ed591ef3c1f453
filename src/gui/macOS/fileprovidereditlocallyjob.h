#pragma once

#include "accountstate.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

class QNetworkReply;

namespace Vyn::Mac {

/**
 * Opens one server file of an account that works through a File Provider domain: asks the server
 * for the item's identifier, asks the domain where the user sees that item and shows it in the
 * file manager. Exactly one of error(), notAvailable() and finished() ends a started job;
 * notAvailable() (the account has no domain, or the domain does not show the item) lets the owner
 * fall back to the sync-folder flow. Errors are shown to the user before error() is emitted.
 *
 * The job never deletes itself; error() and notAvailable() may come from inside a network job's
 * signal, so an owner deletes it deferred.
 */
class FileProviderEditLocallyJob : public QObject
{
    Q_OBJECT
public:
    FileProviderEditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent = nullptr);

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void quIdAcquired(const QString &quId);
    void notAvailable();
    void finished();

public Q_SLOTS:
    void start();

private Q_SLOTS:
    void showError(const QString &message, const QString &informativeText);
    void idGetError(const QNetworkReply *reply);
    void idGetFinished(const QVariantMap &data);
    void openFileProviderFile(const QString &quId);

private:
    AccountStatePtr _accountState;
    QString _relPath;
};

} // namespace Vyn::Mac
