#pragma once

#include "abstractnetworkjob.h"

namespace Vyn {

/**
 * Moves an item (MOVE). The source is relative to the account's WebDAV root; the destination
 * is the full server path (the decoded path of the WebDAV URL followed by the new path).
 * Ends with finishedSignal, after success or failure; the reply tells which.
 */
class MoveJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent = nullptr);

    QString destination() const { return _destination; }
    void start() override;

Q_SIGNALS:
    void finishedSignal();

protected:
    bool finished() override;

private:
    QString _destination;
};

} // namespace Vyn
