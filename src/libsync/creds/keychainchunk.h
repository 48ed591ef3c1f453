#pragma once

#include <qt6keychain/keychain.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

namespace Vyn {

class Account;

/**
 * Keychain jobs that store bytes under a name, split over several entries when the data is long
 * (the first entry under the name itself, then ".1", ".2", ...). The entry names are made from
 * the account's URL and id (AbstractCredentials::keychainKey); the migration flag reads and
 * deletes the old form without the account id. Each job reports once with its finished signal,
 * never inside start(), and then deletes itself unless autoDelete is off.
 */
namespace KeychainChunk {

    /// Bytes per keychain entry.
    constexpr int ChunkSize = 2048;
    /// Entries per name; longer data cannot be stored.
    constexpr int MaxChunks = 10;

    class Job : public QObject
    {
        Q_OBJECT
    public:
        explicit Job(QObject *parent = nullptr);

        QKeychain::Error error() const { return _error; }
        QString errorString() const { return _errorString; }
        QByteArray binaryData() const { return _chunkBuffer; }
        QString textData() const { return QString::fromUtf8(_chunkBuffer); }
        QString key() const { return _key; }

        bool insecureFallback() const { return _insecureFallback; }
        void setInsecureFallback(bool insecureFallback) { _insecureFallback = insecureFallback; }
        bool autoDelete() const { return _autoDelete; }
        void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }
        /// Part of the entry names (empty by default).
        void setAppName(const QString &appName) { _appName = appName; }

        /// The keychain entry that holds chunk `index` of this job's data.
        QString entryKey(int index) const;

    protected:
        /// A job on entry @p key of @p account (its URL and id name the entries); with
        /// @p keychainMigration the entries of the old form without the account id.
        Job(Account *account, const QString &key, bool keychainMigration, QObject *parent);
        void setError(QKeychain::Error error, const QString &errorString);
        /// Clears what an earlier run of the job left: its error, chunk count and read data.
        void resetForStart();

        QPointer<Account> _account;
        QString _accountUrl;
        QString _accountId;
        QString _key;
        QString _appName;
        bool _keychainMigration = false;
        bool _insecureFallback = false;
        bool _autoDelete = true;
        QKeychain::Error _error = QKeychain::NoError;
        QString _errorString;
        QByteArray _chunkBuffer;
        int _chunkCount = 0;
    };

    class WriteJob : public Job
    {
        Q_OBJECT
    public:
        WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);
        void start();

    Q_SIGNALS:
        void finished(Vyn::KeychainChunk::WriteJob *job);

    private:
        void writeNextChunk();
        void deleteStaleChunk(int index);
        void finish();

        QByteArray _data;
    };

    class ReadJob : public Job
    {
        Q_OBJECT
    public:
        ReadJob(Account *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);
        void start();
        /// A missing entry is normal for the caller: no warning is logged for it.
        void setEntryNotFoundExpected(bool expected) { _entryNotFoundExpected = expected; }

    Q_SIGNALS:
        void finished(Vyn::KeychainChunk::ReadJob *job);

    private:
        void readNextChunk();
        void finish();

        bool _entryNotFoundExpected = false;
    };

    class DeleteJob : public Job
    {
        Q_OBJECT
    public:
        DeleteJob(Account *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);
        void start();

    Q_SIGNALS:
        void finished(Vyn::KeychainChunk::DeleteJob *job);

    private:
        void deleteNextChunk();
        void finish();
    };

} // namespace KeychainChunk
} // namespace Vyn
