#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace Vyn {

class Account;

/**
 * The window in which the user logs in to an account again when the server rejected its app
 * password. It reports the new login name and app password (credentialsReady) or that the user
 * gave up (cancelled), once, and then deletes itself.
 *
 * The credentials ask for one through create(); the account wizard's browser re-login window is
 * the one the application registers (setFactory), since the wizard sits above the credentials.
 */
class ReAuthPrompt : public QObject
{
    Q_OBJECT
public:
    /// Makes the prompt of @p account (not owned) with @p parent.
    using Factory = std::function<ReAuthPrompt *(Account *account, QObject *parent)>;

    /// The prompt of @p account from the registered factory; null when none is registered.
    [[nodiscard]] static ReAuthPrompt *create(Account *account, QObject *parent);
    static void setFactory(Factory factory);

    virtual void setInfoText(const QString &text) = 0;
    /// Shows the prompt and starts the login.
    virtual void show() = 0;

Q_SIGNALS:
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

protected:
    explicit ReAuthPrompt(QObject *parent = nullptr);
};

} // namespace Vyn
