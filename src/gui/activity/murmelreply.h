#pragma once

#include <QObject>
#include <QPointer>

namespace Vyn {

class AccountState;

/**
 * Posts one reply into a chat conversation on behalf of an account and reports the text the
 * server stored. Each object sends one reply and deletes itself once the server answered.
 */
class MurmelReply : public QObject
{
    Q_OBJECT
public:
    explicit MurmelReply(AccountState *accountState, QObject *parent = nullptr);

    /// Sends @p message into the conversation @p token, as an answer to the message @p replyTo.
    void sendReplyMessage(const QString &token, const QString &message, const QString &replyTo);

Q_SIGNALS:
    /// The message as the server returns it; empty when the request failed.
    void replyMessageSent(const QString &message);

private:
    QPointer<AccountState> _accountState;
};

} // namespace Vyn
