/*
 * Shows how an account's connection is secured. updateAccountState() sets visibility, icon and
 * tooltip and remembers the account state; slotUpdateMenu() reads that state later, each time the
 * menu is about to show. For an https account it takes the peer's chain, cuts it at the first
 * system CA, may append a system certificate with matching issuer names, and passes the entries in
 * reverse order to buildCertMenu(). Until a connected state has been passed in, the menu stays
 * empty.
 */
#include "sslbutton.h"

#include "accountstate.h"
#include "libsync/account.h"

#include "csync/utility.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QTextStream>
#include <QWidgetAction>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSsl, "holvane.gui.ssl", QtInfoMsg)

QString joined(const QStringList &entries)
{
    // A certificate field can hold several values: "A" and "B" become "A;B". No values give an
    // empty string, which addCertDetailsField() turns into no row.
    return entries.join(QLatin1Char(';'));
}

// An empty value yields no row at all, so a field the certificate lacks leaves no bare label
// behind. The value is inserted as markup, so callers have to escape it first.
QString addCertDetailsField(const QString &key, const QString &value)
{
    if (value.isEmpty()) {
        return {};
    }
    return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>") + key + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">")
        + value + QStringLiteral("</td></tr>");
}

// Compares names, not signatures, and decides nothing but the label in the menu. Both the common
// name and the organizational unit have to agree; a field missing on both sides counts as equal.
bool isSelfSigned(const QSslCertificate &certificate)
{
    return certificate.issuerInfo(QSslCertificate::CommonName) == certificate.subjectInfo(QSslCertificate::CommonName)
        && certificate.issuerInfo(QSslCertificate::OrganizationalUnitName) == certificate.subjectInfo(QSslCertificate::OrganizationalUnitName);
}
} // namespace

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    // InstantPopup opens the menu on a plain press of the button, with no action of its own, so
    // aboutToShow is the one place where the content has to be built.
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setMenu(_menu);
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
}

// Builds the submenu for one certificate: the details become rich text in a label, and the title
// is the certificate's name, indented by pos. The submenu is a child of parent, so the caller does
// not delete it.
QMenu *SslButton::buildCertMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved, int pos,
                                const QList<QSslCertificate> &systemCaCertificates)
{
    const QString cn = joined(cert.subjectInfo(QSslCertificate::CommonName));
    const QString ou = joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const QString org = joined(cert.subjectInfo(QSslCertificate::Organization));
    const QString country = joined(cert.subjectInfo(QSslCertificate::CountryName));
    const QString state = joined(cert.subjectInfo(QSslCertificate::StateOrProvinceName));
    QString issuer = joined(cert.issuerInfo(QSslCertificate::CommonName));
    // An issuer without a common name is shown by its organizational unit instead.
    if (issuer.isEmpty()) {
        issuer = joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName));
    }
    const QString sha1 = Utility::escape(Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex(), false));
    const QByteArray sha265hash = cert.digest(QCryptographicHash::Sha256).toHex();
    // The 64 hex digits of a SHA-256 digest are split into two halves of 32 and shown on two
    // lines, which keeps the label narrow. The line break is added after escaping so that it stays
    // markup.
    const QString sha256escaped = Utility::escape(Utility::formatFingerprint(sha265hash.left(sha265hash.length() / 2), false))
        + QStringLiteral("<br/>") + Utility::escape(Utility::formatFingerprint(sha265hash.mid(sha265hash.length() / 2), false));
    const QString serial = QString::fromUtf8(cert.serialNumber());
    const QString effectiveDate = cert.effectiveDate().date().toString(Qt::TextDate);
    const QString expiryDate = cert.expiryDate().date().toString(Qt::TextDate);
    // Only the names are kept; the entry type that keys the map, such as DNS, is dropped.
    const QString sna = QStringList(cert.subjectAlternativeNames().values()).join(QLatin1Char(' '));

    QString details;
    QTextStream stream(&details);

    stream << QStringLiteral("<html><body>");
    stream << tr("<h3>Certificate Details</h3>");

    stream << QStringLiteral("<table>");
    stream << addCertDetailsField(tr("Common Name (CN):"), Utility::escape(cn));
    // The names were joined with blanks, so turning each blank into a break gives every name its
    // own line. This too has to follow the escaping.
    stream << addCertDetailsField(tr("Subject Alternative Names:"), Utility::escape(sna).replace(QLatin1Char(' '), QStringLiteral("<br/>")));
    stream << addCertDetailsField(tr("Organization (O):"), Utility::escape(org));
    stream << addCertDetailsField(tr("Organizational Unit (OU):"), Utility::escape(ou));
    stream << addCertDetailsField(tr("State/Province:"), Utility::escape(state));
    stream << addCertDetailsField(tr("Country:"), Utility::escape(country));
    stream << addCertDetailsField(tr("Serial:"), Utility::escape(serial));
    stream << QStringLiteral("</table>");

    stream << tr("<h3>Issuer</h3>");

    stream << QStringLiteral("<table>");
    stream << addCertDetailsField(tr("Issuer:"), Utility::escape(issuer));
    stream << addCertDetailsField(tr("Issued on:"), Utility::escape(effectiveDate));
    stream << addCertDetailsField(tr("Expires on:"), Utility::escape(expiryDate));
    stream << QStringLiteral("</table>");

    stream << tr("<h3>Fingerprints</h3>");

    stream << QStringLiteral("<table>");
    stream << addCertDetailsField(tr("SHA-256:"), sha256escaped);
    stream << addCertDetailsField(tr("SHA-1:"), sha1);
    stream << QStringLiteral("</table>");

    if (userApproved.contains(cert)) {
        stream << tr("<p><b>Note:</b> This certificate was manually approved</p>");
    }
    stream << QStringLiteral("</body></html>");
    stream.flush();

    QString txt;
    // Indents deeper entries so that the submenus read as a tree: position 0 gets no prefix,
    // position 2 gets four blanks, a hooked arrow and one more blank.
    if (pos > 0) {
        txt += QString(2 * pos, QLatin1Char(' '));
        txt += QChar(0x21AA);
        txt += QLatin1Char(' ');
    }

    const QString certId = cn.isEmpty() ? ou : cn;
    // Tested before isSelfSigned() because root CAs normally are self-signed: a system CA is
    // listed under its plain name, and the "(self-signed)" mark is left to certificates outside
    // the system store.
    if (systemCaCertificates.contains(cert)) {
        txt += certId;
    } else if (isSelfSigned(cert)) {
        txt += tr("%1 (self-signed)").arg(certId);
    } else {
        txt += tr("%1").arg(certId);
    }

    // Plain labels in a menu are not expected, so wrap the label in a widget action.
    auto *label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    label->setTextFormat(Qt::RichText);
    label->setText(details);

    auto *action = new QWidgetAction(parent);
    action->setDefaultWidget(label);

    auto *menu = new QMenu(parent);
    menu->menuAction()->setText(txt);
    menu->addAction(action);

    return menu;
}

void SslButton::updateAccountState(AccountState *accountState)
{
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    // A QPointer, so it turns null once the account state is destroyed; slotUpdateMenu() tests for
    // that before using it.
    _accountState = accountState;

    const AccountPtr account = _accountState->account();
    if (account->url().scheme() == QLatin1String("https")) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const QSslCipher cipher = account->sessionCipher();
        // The two values come from the session's cipher, for example 256 and
        // TLS_AES_256_GCM_SHA384.
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-broken.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    _menu->clear();

    if (!_accountState) {
        return;
    }

    const AccountPtr account = _accountState->account();

    // Entries that only inform are disabled, so they can be read but not triggered.
    _menu->addAction(tr("Server version: %1").arg(account->serverVersion()))->setEnabled(false);

    if (account->isHttp2Supported()) {
        _menu->addAction(QStringLiteral("HTTP/2"))->setEnabled(false);
    }

    // Without https there is no cipher or certificate to describe, so the menu ends here.
    if (account->url().scheme() != QLatin1String("https")) {
        _menu->addAction(tr("The connection is not secure"))->setEnabled(false);
        return;
    }

    const QSslCipher cipher = account->sessionCipher();
    const QString cipherInfo = QStringList{cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(), cipher.encryptionMethod()}
                                   .join(QStringLiteral(", "));
    _menu->addAction(cipherInfo)->setEnabled(false);

    if (account->sessionTicket().isEmpty()) {
        _menu->addAction(tr("No support for SSL session tickets/identifiers"))->setEnabled(false);
    }

    QList<QSslCertificate> chain = account->peerCertificateChain();
    if (chain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }

    _menu->addAction(tr("Certificate information:"))->setEnabled(false);

    // Fetched once and handed on, so that buildCertMenu() need not ask for the system certificates
    // again for each entry.
    const auto systemCerts = QSslConfiguration::systemCaCertificates();

    QList<QSslCertificate> tmpChain;
    // Keeps the chain up to and including the first system CA. A chain of server, intermediate,
    // system CA and one more is cut to the first three; without a system CA it is kept whole.
    for (const auto &cert : std::as_const(chain)) {
        tmpChain << cert;
        if (systemCerts.contains(cert)) {
            break;
        }
    }
    chain = tmpChain;

    // For display only: the TLS layer does the real verification.
    const QSslCertificate last = chain.last();
    for (const auto &rootCA : systemCerts) {
        if (rootCA.issuerInfo(QSslCertificate::CommonName) == last.issuerInfo(QSslCertificate::CommonName)
            && rootCA.issuerInfo(QSslCertificate::Organization) == last.issuerInfo(QSslCertificate::Organization)) {
            chain.append(rootCA);
            break;
        }
    }

    int i = 0;
    // Reverse iteration lists the end of the chain first and the server's certificate last, each
    // one step deeper. Of three certificates, index 2 gets position 0 and index 0 gets position 2.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
        _menu->addMenu(buildCertMenu(_menu, *it, account->approvedCerts(), i, systemCerts));
        ++i;
    }
}

} // namespace Vyn
