#pragma once

#include "libsync/account.h"
#include "libsync/creds/keychainchunk.h"

#include <qt6keychain/keychain.h>

#include <QSignalSpy>
#include <QString>

namespace Vyn::Test {

/// Whether the keychain holds a non-empty entry @p key of @p account (read as the credentials do).
inline bool keychainChunkExists(Account *account, const QString &key)
{
    auto *job = new KeychainChunk::ReadJob(account, key, false);
    job->setEntryNotFoundExpected(true);
    QSignalSpy finished(job, &KeychainChunk::ReadJob::finished);
    job->start();
    finished.wait(10000);
    return job->error() == QKeychain::NoError && !job->binaryData().isEmpty();
}

} // namespace Vyn::Test
