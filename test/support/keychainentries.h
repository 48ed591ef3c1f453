#pragma once

// Entries of the test program's own keychain (test/support/isolated.sh gives every test program an
// unlocked Secret Service keyring of its own), read and written as the program stores them.

#include "libsync/creds/abstractcredentials.h"

#include <qt6keychain/keychain.h>

#include <QSignalSpy>
#include <QString>

namespace Vyn::Test {

/// Reads entry @p key of @p service into @p value; OtherError when the keychain does not answer in 10 s.
inline QKeychain::Error readKeychainEntry(const QString &key, QString *value = nullptr,
    const QString &service = AbstractCredentials::keychainServiceName())
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(key);
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    if (!finished.wait(10000))
        return QKeychain::OtherError;
    if (value)
        *value = job->textData();
    return job->error();
}

/// Writes entry @p key of @p service; true once the keychain has stored it.
inline bool writeKeychainEntry(const QString &key, const QString &value,
    const QString &service = AbstractCredentials::keychainServiceName())
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    return finished.wait(10000) && job->error() == QKeychain::NoError;
}

/// Deletes entry @p key of @p service; true once the keychain has answered (also when there was none).
inline bool deleteKeychainEntry(const QString &key, const QString &service = AbstractCredentials::keychainServiceName())
{
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(key);
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    return finished.wait(10000) && (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
}

} // namespace Vyn::Test
