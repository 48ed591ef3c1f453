/*
 * Checks what SslErrorDialog shows, how its check box governs the OK button, and when
 * SslDialogErrorHandler asks the user, ending with a request to a self-signed TLS server. The
 * dialog tests pass errors to checkFailingCertsKnown(), which collects the unknown certificates
 * and fills in the text, and then read the widgets. handleErrors() returns after its dialog has
 * closed, so tests that get one must arm an SslDialogAnswer first. The two certificates are made
 * once for the whole class, and cleanup() resets the theme switch that one test turns on.
 */
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "testserver.h"
#include "selfsignedcertificate.h"

#include "accountmanager.h"
#include "ssldialogerrorhandler.h"
#include "sslerrordialog.h"

#include "csync/utility.h"

#include "libsync/account.h"
#include "libsync/creds/httpcredentials.h"
#include "libsync/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHstsPolicy>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// Finds the button box by its object name; the dialog must contain one with that name, as the
// result is used without a check.
QPushButton *okButton(QWidget *dialog)
{
    return dialog->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"))->button(QDialogButtonBox::Ok);
}

/// Answers the next untrusted-certificate dialog: ticks the box (or not) and clicks OK or Cancel.
struct SslDialogAnswer
{
    bool trust = true;
    QString seenText; ///< the dialog's text as plain text
    // Dialogs answered; at most 1 per arm(), since the timer stops at the first one.
    int seen = 0;

    // Call this before whatever opens the dialog, as that code blocks until the dialog closes. The
    // timer belongs to the context but keeps a pointer to this object, which therefore must live
    // until the dialog has been answered.
    void arm(QObject *context)
    {
        auto *timer = new QTimer(context);
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, context, [this, timer] {
            for (auto *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<SslErrorDialog *>(widget);
                if (!dialog || !dialog->isVisible()) {
                    continue;
                }
                // Stopped before any click, so no further tick can answer a second dialog.
                timer->stop();
                // deleteLater() because this code runs inside the timer's own signal; deleting it
                // directly would destroy the sender in the middle of its call.
                timer->deleteLater();
                ++seen;
                // Read while the dialog still exists; the test looks at the copy later.
                seenText = dialog->findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->toPlainText();
                if (trust) {
                    // The box comes first: OK is disabled until it is ticked, and click() on a
                    // disabled button does nothing.
                    dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))->click();
                    okButton(dialog)->click();
                } else {
                    dialog->reject();
                }
                return;
            }
        });
        timer->start();
    }
};

} // namespace

class TestSslErrorDialog : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;
    AccountPtr m_account;
    QSslCertificate m_cert;
    QSslCertificate m_otherCert;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_confDir.start());
        m_cert = SelfSignedCertificate::instance().certificate();
        // A second certificate with another common name, so that texts and lists can tell the two
        // apart.
        m_otherCert = SelfSignedCertificate::generate(QStringLiteral("other.example")).certificate();
        QVERIFY(!m_cert.isNull());
        QVERIFY(!m_otherCert.isNull());
    }

    void init()
    {
        m_account = Account::create();
        // The host appears in the dialog's heading. The tests that keep this address do not
        // connect to it.
        m_account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:1")));
    }

    void cleanup()
    {
        m_account.reset();
        // The theme is a shared instance. QTest calls cleanup() even after a failed check has left
        // a test early, so the switch cannot stay on for the next one.
        Theme::instance()->setSwitch(Theme::Switch::ForbidBadSSL, false);
    }

    void approvedCertificatesNeedNoDialog()
    {
        m_account->setApprovedCerts({m_cert});
        SslErrorDialog dialog(m_account);
        // Both errors belong to the one approved certificate, so nothing is unknown and
        // trustConnection() holds without a tick in the box.
        QVERIFY(dialog.checkFailingCertsKnown({QSslError(QSslError::SelfSignedCertificate, m_cert), QSslError(QSslError::HostNameMismatch, m_cert)}));
        QVERIFY(dialog.unknownCerts().isEmpty());
        QVERIFY(dialog.trustConnection());

        SslDialogErrorHandler handler;
        // Filled in advance with a certificate that is not part of the errors: the handler has to
        // clear the list, not just leave it alone. It returns true with nobody there to answer a
        // dialog.
        QList<QSslCertificate> certs{m_otherCert};
        QVERIFY(handler.handleErrors({QSslError(QSslError::SelfSignedCertificate, m_cert)}, {}, &certs, m_account));
        QVERIFY(certs.isEmpty());
    }

    void sameCertificateListedOnce()
    {
        SslErrorDialog dialog(m_account);
        const QSslError selfSigned(QSslError::SelfSignedCertificate, m_cert);
        const QSslError mismatch(QSslError::HostNameMismatch, m_cert);
        // Two errors for one certificate give a single unknown entry. The text lists both error
        // strings but the certificate's heading once.
        QVERIFY(!dialog.checkFailingCertsKnown({selfSigned, mismatch}));
        QCOMPARE(dialog.unknownCerts(), QList<QSslCertificate>{m_cert});

        const auto text = dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("Cannot connect securely to 127.0.0.1:")), qPrintable(text));
        QVERIFY(text.contains(selfSigned.errorString()));
        QVERIFY(text.contains(mismatch.errorString()));
        QCOMPARE(text.count(QStringLiteral("with Certificate 127.0.0.1")), 1);
        // This section is for errors without a certificate, and here both have one.
        QVERIFY(!text.contains(QStringLiteral("Additional errors:")));
    }

    void certificateBlock()
    {
        const QString html = SslErrorDialog::certDiv(m_cert);
        QVERIFY(html.startsWith(QStringLiteral("<div id=\"cert\"><h3>with Certificate 127.0.0.1</h3><div id=\"ccert\">")));
        // Missing subject fields are "not specified"; missing issuer fields stay empty.
        const auto subject = [this](QSslCertificate::SubjectInfo info) {
            // A subject field can hold several values, which are joined with semicolons; an absent
            // field gives an empty string and takes the placeholder.
            const auto value = m_cert.subjectInfo(info).join(QLatin1Char(';'));
            return value.isEmpty() ? QStringLiteral("&lt;not specified&gt;") : value.toHtmlEscaped();
        };
        const auto issuer = [this](QSslCertificate::SubjectInfo info) { return m_cert.issuerInfo(info).join(QLatin1Char(';')).toHtmlEscaped(); };
        // Precondition for the next two checks: the unit must be missing, so that the subject's
        // placeholder and the issuer's blank can be told apart.
        QVERIFY(m_cert.subjectInfo(QSslCertificate::OrganizationalUnitName).isEmpty());
        QVERIFY(html.contains(QStringLiteral("<p>Organization: %1<br/>Unit: &lt;not specified&gt;<br/>Country: %2</p>")
                                  .arg(subject(QSslCertificate::Organization), subject(QSslCertificate::CountryName))));
        QVERIFY(html.contains(QStringLiteral("<div id=\"issuer\"><p>Organization: %1<br/>Unit: <br/>Country: %2</p></div></div>")
                                  .arg(issuer(QSslCertificate::Organization), issuer(QSslCertificate::CountryName))));
        // Made today: no SHA-1 line.
        QVERIFY(!html.contains(QStringLiteral("SHA1")));
        // The expected fingerprint is computed from the certificate itself and formatted with the
        // shared helper, since the certificate is generated and its digest is not known in
        // advance.
        const auto sha256 = Utility::formatFingerprint(m_cert.digest(QCryptographicHash::Sha256).toHex(), true);
        QVERIFY(html.contains(QStringLiteral("Fingerprint (SHA-256): <tt>%1</tt><br/>").arg(sha256)));
        QVERIFY(html.contains(QStringLiteral("Fingerprint (SHA-512): <tt>")));
        QVERIFY(html.contains(QStringLiteral("Expiration Date: %1</p>").arg(m_cert.expiryDate().toString(Qt::TextDate))));
        QVERIFY(html.endsWith(QStringLiteral("</div>")));
    }

    void twoCertificatesAndAdditionalErrors()
    {
        SslErrorDialog dialog(m_account);
        // An error built without a certificate. It adds nothing to unknownCerts() and its text
        // goes to the separate section at the end.
        const QSslError noCert(QSslError::UnableToGetLocalIssuerCertificate);
        QVERIFY(!dialog.checkFailingCertsKnown(
            {QSslError(QSslError::SelfSignedCertificate, m_cert), noCert, QSslError(QSslError::SelfSignedCertificate, m_otherCert)}));
        // The unknown certificates keep the order in which the errors named them.
        QCOMPARE(dialog.unknownCerts(), (QList<QSslCertificate>{m_cert, m_otherCert}));

        const auto text = dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->toPlainText();
        QVERIFY(text.contains(QStringLiteral("with Certificate 127.0.0.1")));
        QVERIFY(text.contains(QStringLiteral("with Certificate other.example")));
        QVERIFY(text.contains(QStringLiteral("Additional errors:")));
        // Compares positions: the text of the error without a certificate must stand after the
        // heading of the extra section, not among the certificate blocks.
        QVERIFY(text.indexOf(noCert.errorString()) > text.indexOf(QStringLiteral("Additional errors:")));
    }

    // OK and trustConnection() follow the box in both directions, so unticking takes the trust
    // back.
    void okFollowsTheCheckBox()
    {
        SslErrorDialog dialog(m_account);
        QVERIFY(!dialog.checkFailingCertsKnown({QSslError(QSslError::SelfSignedCertificate, m_cert)}));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Untrusted Certificate"));
        auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"));
        QVERIFY(box->isEnabled());
        QVERIFY(!okButton(&dialog)->isEnabled());
        box->click();
        QVERIFY(okButton(&dialog)->isEnabled());
        QVERIFY(dialog.trustConnection());
        box->click();
        QVERIFY(!okButton(&dialog)->isEnabled());
        QVERIFY(!dialog.trustConnection());
    }

    void forbiddenBadSslCannotBeTrusted()
    {
        // Set before the dialog is constructed. Both the box and OK are then disabled, which
        // leaves no way to accept.
        Theme::instance()->setSwitch(Theme::Switch::ForbidBadSSL, true);
        SslErrorDialog dialog(m_account);
        QVERIFY(!dialog.findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))->isEnabled());
        QVERIFY(!okButton(&dialog)->isEnabled());
    }

    // Three reasons to refuse: no list for the result, no account, and strict transport security
    // for the host. No dialog answer is armed, so a dialog in any of these cases would block the
    // test.
    void handlerRefusals()
    {
        SslDialogErrorHandler handler;
        const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate, m_cert)};

        // The null list is reported as a critical message, and the test fails if that message is
        // missing.
        QTest::ignoreMessage(QtCriticalMsg, "Certs parameter required but is NULL!");
        QVERIFY(!handler.handleErrors(errors, {}, nullptr, m_account));

        QList<QSslCertificate> certs;
        QVERIFY(!handler.handleErrors(errors, {}, &certs, AccountPtr()));

        // Strict transport security for the account's host refuses without a dialog.
        m_account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
        auto *manager = m_account->networkAccessManager();
        QVERIFY(manager);
        manager->setStrictTransportSecurityEnabled(true);
        // The policy needs an expiry in the future, here one day ahead, because an expired one
        // does not count. The empty flags leave subdomains out; the host matches the account's URL
        // exactly.
        manager->addStrictTransportSecurityHosts({QHstsPolicy(QDateTime::currentDateTimeUtc().addDays(1), {}, QStringLiteral("cloud.example"))});
        QVERIFY(!handler.handleErrors(errors, {}, &certs, m_account));
        QVERIFY(certs.isEmpty());
    }

    void handlerAsks_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::newRow("trusted") << true;
        QTest::newRow("cancelled") << false;
    }

    void handlerAsks()
    {
        QFETCH(bool, trust);
        SslDialogErrorHandler handler;
        SslDialogAnswer answer;
        answer.trust = trust;
        answer.arm(this);

        QList<QSslCertificate> certs;
        // Blocks until the armed timer has closed the dialog; the result is true just when the box
        // was ticked and OK clicked.
        QCOMPARE(handler.handleErrors({QSslError(QSslError::SelfSignedCertificate, m_cert)}, {}, &certs, m_account), trust);
        QCOMPARE(answer.seen, 1);
        // The list carries newly trusted certificates back to the caller and stays empty after
        // Cancel.
        QCOMPARE(certs, trust ? QList<QSslCertificate>{m_cert} : QList<QSslCertificate>{});
    }

    /// Against a self-signed TLS server: the dialog explains the certificate; trusted once, the
    /// request goes through and the certificate is approved for the account.
    void selfSignedServer()
    {
        TestServer server;
        QVERIFY(server.listenTls());
        // Every account the registry creates asks the user through the dialog.
        auto account = AccountManager::createAccount();
        account->setUrl(server.baseUrl());
        account->setCredentials(new HttpCredentials(QStringLiteral("admin"), QStringLiteral("secret")));

        SslDialogAnswer answer;
        // Armed before the request, because the dialog opens during the TLS handshake while the
        // test sits in finished.wait().
        answer.arm(this);

        QNetworkReply *reply = account->sendRawRequest("GET", server.url(QStringLiteral("/status.php")));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(15000));
        // The handshake's certificate errors were accepted through the dialog, so the same request
        // completes without an error.
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // The raw request leaves the reply to its caller, so the test deletes it.
        delete reply;

        QCOMPARE(answer.seen, 1);
        QVERIFY2(answer.seenText.contains(QStringLiteral("Cannot connect securely to 127.0.0.1:")), qPrintable(answer.seenText));
        QVERIFY(answer.seenText.contains(QStringLiteral("with Certificate 127.0.0.1")));
        // Subject and issuer name the same host, as the certificate signed itself.
        QVERIFY(answer.seenText.contains(QStringLiteral("Issuer: 127.0.0.1")));
        // The approval is kept on the account; approvedCertificatesNeedNoDialog() shows that such
        // a certificate is not asked about again.
        QVERIFY(account->approvedCerts().contains(server.certificate()));
    }
};

VYN_TEST_CLASS(TestSslErrorDialog)
#include "testsslerrordialog.moc"
