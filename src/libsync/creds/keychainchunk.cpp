/*
 * Runs chunked writes, reads and deletes as chains of single-entry keychain jobs, each started
 * from the answer of the one before, with _chunkCount as the index of the current entry. Each
 * start() clears the state and only queues its first step, so a caller may connect to finished
 * after calling it. No entry records the total length: a read ends at a short chunk, a missing
 * entry or MaxChunks. Write, read and delete meet only through entryKey(), so they must use the
 * same account, key and app name.
 */
#include "keychainchunk.h"

#include "abstractcredentials.h"
#include "account.h"

#include <QLoggingCategory>

namespace Vyn::KeychainChunk {

namespace {
    Q_LOGGING_CATEGORY(lcKeychainChunk, "holvane.sync.credentials.keychainchunk", QtInfoMsg)
}

Job::Job(QObject *parent)
    : QObject(parent)
{
}

Job::Job(Account *account, const QString &key, bool keychainMigration, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _key(key)
    , _keychainMigration(keychainMigration)
{
    // The URL and id are copied as text, so the entry names do not change if the account goes away
    // while the job runs. A null account leaves both empty, and entryKey() then builds names
    // without them.
    if (account) {
        _accountUrl = account->url().toString();
        _accountId = account->id();
    }
}

QString Job::entryKey(int index) const
{
    // With the key "cert", index 0 gives "cert" and index 2 gives "cert.2". Stored entries are
    // found again only by these names, so changing the scheme would orphan them.
    const QString name = index == 0 ? _key : _key + QLatin1Char('.') + QString::number(index);
    if (_accountUrl.isEmpty())
        return _appName.isEmpty() ? name : _appName + QLatin1Char('/') + name;
    return AbstractCredentials::keychainKey(_accountUrl, name, _keychainMigration ? QString() : _accountId, _appName);
}

void Job::setError(QKeychain::Error error, const QString &errorString)
{
    _error = error;
    _errorString = errorString;
}

// Must run before the first step is queued: a _chunkCount left from an earlier run would make the
// job begin in the middle of the entries.
void Job::resetForStart()
{
    _chunkCount = 0;
    _chunkBuffer.clear();
    _error = QKeychain::NoError;
    _errorString.clear();
}

// --- WriteJob -----------------------------------------------------------------------------------

WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
    : Job(account, key, false, parent)
    , _data(data)
{
}

void WriteJob::start()
{
    resetForStart();
    // 2048 bytes times 10 entries allows 20480 bytes. Longer data fails before any entry is
    // touched, so what was stored earlier stays as it was.
    if (_data.size() > ChunkSize * MaxChunks) {
        setError(QKeychain::OtherError, tr("The data is too long for the keychain."));
        QMetaObject::invokeMethod(this, &WriteJob::finish, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(this, &WriteJob::writeNextChunk, Qt::QueuedConnection);
}

void WriteJob::writeNextChunk()
{
    // For 5000 bytes the offsets are 0, 2048 and 4096, the last entry holding 904 bytes; at count
    // 3 the offset 6144 is past the end and writing stops. The test for _chunkCount > 0 makes
    // empty data still write one empty entry, which replaces an older value.
    const qsizetype offset = qsizetype(_chunkCount) * ChunkSize;
    if (_chunkCount > 0 && offset >= _data.size()) {
        deleteStaleChunk(_chunkCount);
        return;
    }
    // Keychain jobs never get a parent anywhere in the client: destroying one while the keychain service still
    // works on it crashes in the service's answer. They delete themselves when done; the context object of the
    // connection drops the answer when its receiver is gone.
    auto *job = new QKeychain::WritePasswordJob(AbstractCredentials::keychainServiceName());
    job->setInsecureFallback(_insecureFallback);
    job->setKey(entryKey(_chunkCount));
    job->setBinaryData(_data.mid(offset, ChunkSize));
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *finishedJob) {
        finishedJob->deleteLater();
        if (finishedJob->error() != QKeychain::NoError) {
            qCWarning(lcKeychainChunk) << "Writing keychain entry" << _chunkCount << "of" << _key << "failed:" << finishedJob->errorString();
            setError(finishedJob->error(), finishedJob->errorString());
            finish();
            return;
        }
        ++_chunkCount;
        writeNextChunk();
    });
    job->start();
}

// Deletes upward from index until a deletion fails, normally because there is no such entry. That
// failure does not become the job's error, since the data itself is already stored.
void WriteJob::deleteStaleChunk(int index)
{
    // Entries left over from longer data written earlier would be read back as part of this data.
    if (index >= MaxChunks) {
        finish();
        return;
    }
    auto *job = new QKeychain::DeletePasswordJob(AbstractCredentials::keychainServiceName());
    job->setInsecureFallback(_insecureFallback);
    job->setKey(entryKey(index));
    connect(job, &QKeychain::Job::finished, this, [this, index](QKeychain::Job *finishedJob) {
        finishedJob->deleteLater();
        if (finishedJob->error() == QKeychain::NoError)
            deleteStaleChunk(index + 1);
        else
            finish();
    });
    job->start();
}

// The signal goes out before deleteLater(), so receivers can still ask the job for its error and
// key. With autoDelete off, the job's owner has to delete it.
void WriteJob::finish()
{
    Q_EMIT finished(this);
    if (_autoDelete)
        deleteLater();
}

// --- ReadJob ------------------------------------------------------------------------------------

ReadJob::ReadJob(Account *account, const QString &key, bool keychainMigration, QObject *parent)
    : Job(account, key, keychainMigration, parent)
{
}

void ReadJob::start()
{
    resetForStart();
    QMetaObject::invokeMethod(this, &ReadJob::readNextChunk, Qt::QueuedConnection);
}

void ReadJob::readNextChunk()
{
    auto *job = new QKeychain::ReadPasswordJob(AbstractCredentials::keychainServiceName());
    job->setInsecureFallback(_insecureFallback);
    job->setKey(entryKey(_chunkCount));
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *finishedJob) {
        finishedJob->deleteLater();
        auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(finishedJob);
        if (readJob->error() != QKeychain::NoError) {
            // Data of exactly 4096 bytes fills two entries, so only the missing third one shows
            // the end. A missing entry 0 means nothing is stored and is reported as an error.
            if (_chunkCount > 0 && readJob->error() == QKeychain::EntryNotFound) {
                finish(); // the data filled the previous entries exactly
                return;
            }
            if (readJob->error() != QKeychain::EntryNotFound || !_entryNotFoundExpected)
                qCWarning(lcKeychainChunk) << "Reading keychain entry" << _chunkCount << "of" << _key << "failed:" << readJob->errorString();
            setError(readJob->error(), readJob->errorString());
            // Chunks read before the failure are dropped, so a job with an error never offers part
            // of the data.
            _chunkBuffer.clear();
            finish();
            return;
        }
        const QByteArray chunk = readJob->binaryData();
        _chunkBuffer.append(chunk);
        ++_chunkCount;
        // A chunk below ChunkSize can only be the last one; a full one may have a successor,
        // unless MaxChunks entries have been read.
        if (chunk.size() == ChunkSize && _chunkCount < MaxChunks)
            readNextChunk();
        else
            finish();
    });
    job->start();
}

void ReadJob::finish()
{
    Q_EMIT finished(this);
    if (_autoDelete)
        deleteLater();
}

// --- DeleteJob ----------------------------------------------------------------------------------

DeleteJob::DeleteJob(Account *account, const QString &key, bool keychainMigration, QObject *parent)
    : Job(account, key, keychainMigration, parent)
{
}

void DeleteJob::start()
{
    resetForStart();
    QMetaObject::invokeMethod(this, &DeleteJob::deleteNextChunk, Qt::QueuedConnection);
}

// Deletion sees no chunk sizes, so unlike reading it goes on until an entry is missing or
// MaxChunks entries are gone.
void DeleteJob::deleteNextChunk()
{
    auto *job = new QKeychain::DeletePasswordJob(AbstractCredentials::keychainServiceName());
    job->setInsecureFallback(_insecureFallback);
    job->setKey(entryKey(_chunkCount));
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *finishedJob) {
        finishedJob->deleteLater();
        if (finishedJob->error() != QKeychain::NoError) {
            // A missing first entry is an error for the caller; missing later ones end the data.
            if (_chunkCount == 0 || finishedJob->error() != QKeychain::EntryNotFound)
                setError(finishedJob->error(), finishedJob->errorString());
            finish();
            return;
        }
        ++_chunkCount;
        if (_chunkCount < MaxChunks)
            deleteNextChunk();
        else
            finish();
    });
    job->start();
}

void DeleteJob::finish()
{
    Q_EMIT finished(this);
    if (_autoDelete)
        deleteLater();
}

} // namespace Vyn::KeychainChunk
