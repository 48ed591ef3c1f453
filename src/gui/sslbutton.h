#pragma once

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

class QMenu;

namespace Vyn {

class AccountState;

/**
 * The lock button at the head of an account's page: its icon and tooltip tell whether the
 * connection is encrypted; its menu, rebuilt whenever it opens, lists the server version, the
 * connection's protocol details and the server's certificate chain, one submenu per certificate.
 * It only displays; it changes nothing in the account.
 */
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);

    /// Hides the button unless the account state is connected; then shows icon and tooltip.
    void updateAccountState(AccountState *accountState);

private Q_SLOTS:
    void slotUpdateMenu();

private:
    QMenu *buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved, int pos,
                         const QList<QSslCertificate> &systemCaCertificates);

    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

} // namespace Vyn
