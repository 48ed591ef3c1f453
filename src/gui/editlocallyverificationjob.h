#pragma once

#include "accountstate.h"

#include <QObject>
#include <QString>

namespace Vyn {

/**
 * Decides whether an edit-locally request may go on: tests the form of the token and of the
 * server path, that an account was found, and then asks the server whether it issued the token
 * for that path. Emits exactly one of error() and finished().
 *
 * The token is a secret: it never reaches a log line or an error text.
 */
class EditLocallyVerificationJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath, const QString &token,
                               QObject *parent = nullptr);

    /// True for exactly 128 ASCII letters and digits.
    [[nodiscard]] static bool isTokenValid(const QString &token);
    /// True for a non-empty path in canonical form: no "." or ".." segment, no doubled or
    /// trailing "/", no backslash and no NUL.
    [[nodiscard]] static bool isRelPathValid(const QString &relPath);

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();

public Q_SLOTS:
    void start();
    void responseReceived(int statusCode);

private:
    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
};

} // namespace Vyn
