/*
 * Checks when SslButton is visible and what its tooltip, icon and menu show for an account whose
 * state and certificates are set by hand, without any connection. updateAccountState() hands the
 * state to the button. The menu is filled when it is about to show, so the tests emit that signal
 * themselves and read the actions afterwards. After a change to the account the signal has to be
 * emitted again.
 */
#include "scriptedaccountstate.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "selfsignedcertificate.h"
#include "testaccount.h"

#include "accountstate.h"
#include "sslbutton.h"

#include "libsync/account.h"

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// Texts in menu order. An action without text, such as a separator, adds an empty string, so
// comparing the whole list also pins down that there is none.
QStringList entries(QMenu *menu)
{
    QStringList texts;
    for (auto *action : menu->actions()) {
        texts << action->text();
    }
    return texts;
}

// The first entry of a certificate's submenu wraps a QLabel; its text() returns the HTML source,
// not the rendered text. Another kind of action gives an empty string, and an empty menu is not
// allowed.
QString details(QMenu *certMenu)
{
    auto *action = qobject_cast<QWidgetAction *>(certMenu->actions().constFirst());
    return action ? qobject_cast<QLabel *>(action->defaultWidget())->text() : QString();
}

} // namespace

class TestSslButton : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;
    AccountPtr m_account;
    AccountStatePtr m_state;

    // The cast holds because init() puts nothing but a ScriptedAccountState into m_state.
    ScriptedAccountState *state() const { return static_cast<ScriptedAccountState *>(m_state.data()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_confDir.start());
    }

    void init()
    {
        m_account = Vyn::Test::makeAccount();
        m_account->setServerVersion(QStringLiteral("30.0.4"));
        m_state = AccountStatePtr(new ScriptedAccountState(m_account));
    }

    void cleanup()
    {
        m_state.reset();
        m_account.reset();
    }

    void visibility()
    {
        // isVisible() is true only when the parent window is shown as well, so without
        // window.show() the last check of this test could not succeed.
        QWidget window;
        SslButton button(&window);
        window.show();

        // A null state hides the button, as does a disconnected one below.
        button.updateAccountState(nullptr);
        QVERIFY(!button.isVisible());

        state()->setState(AccountState::Disconnected);
        button.updateAccountState(m_state.data());
        QVERIFY(!button.isVisible());

        state()->setState(AccountState::Connected);
        button.updateAccountState(m_state.data());
        QVERIFY(button.isVisible());
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        // The broken-lock icon exists and draws.
        QVERIFY(!button.icon().pixmap(QSize(16, 16)).isNull());
    }

    void plainHttpMenu()
    {
        state()->setState(AccountState::Connected);
        m_account->setHttp2Supported(true);
        SslButton button;
        button.updateAccountState(m_state.data());
        // Emitting the signal fills the menu without opening it on screen.
        Q_EMIT button.menu()->aboutToShow();
        QCOMPARE(entries(button.menu()),
                 (QStringList{QStringLiteral("Server version: 30.0.4"), QStringLiteral("HTTP/2"), QStringLiteral("The connection is not secure")}));
    }

    void emptyMenuWithoutAccount()
    {
        SslButton button;
        Q_EMIT button.menu()->aboutToShow();
        QVERIFY(button.menu()->actions().isEmpty());
    }

    /// A self-signed server certificate: titled "(self-signed)", with the note once approved.
    void selfSignedChain()
    {
        const auto cert = SelfSignedCertificate::instance().certificate();
        // Nothing connects to this address. The URL makes the account an https one, and the chain
        // set next stands for the result of a handshake.
        m_account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:1")));
        m_account->setPeerCertificateChain({cert});
        state()->setState(AccountState::Connected);

        SslButton button;
        button.updateAccountState(m_state.data());
        QVERIFY(button.toolTip().startsWith(QStringLiteral("This connection is encrypted using")));
        QVERIFY(!button.icon().pixmap(QSize(16, 16)).isNull());

        // Has to be registered before the warning is logged; the test also fails if the warning
        // does not come.
        QTest::ignoreMessage(QtWarningMsg, "Empty certificate chain");
        m_account->setPeerCertificateChain({});
        Q_EMIT button.menu()->aboutToShow();
        QVERIFY(!entries(button.menu()).contains(QStringLiteral("Certificate information:")));

        m_account->setPeerCertificateChain({cert});
        Q_EMIT button.menu()->aboutToShow();
        const auto texts = entries(button.menu());
        QVERIFY(texts.contains(QStringLiteral("No support for SSL session tickets/identifiers")));
        QVERIFY(texts.contains(QStringLiteral("Certificate information:")));
        QCOMPARE(texts.last(), QStringLiteral("127.0.0.1 (self-signed)"));

        // The certificate is the last entry, and its details are in a submenu attached to it.
        auto *certMenu = button.menu()->actions().constLast()->menu();
        QVERIFY(certMenu);
        QString text = details(certMenu);
        QVERIFY(text.contains(QStringLiteral("<b>Common Name (CN):</b></td><td style=\"vertical-align: bottom;\">127.0.0.1</td>")));
        QVERIFY(!text.contains(QStringLiteral("Organizational Unit (OU):"))); // empty fields give no row
        QVERIFY(!text.contains(QStringLiteral("manually approved")));

        m_account->setApprovedCerts({cert});
        Q_EMIT button.menu()->aboutToShow();
        // Fetched anew, because the menu was filled again and the earlier submenu pointer may be
        // stale.
        text = details(button.menu()->actions().constLast()->menu());
        QVERIFY(text.endsWith(QStringLiteral("<p><b>Note:</b> This certificate was manually approved</p></body></html>")));
    }
};

VYN_TEST_CLASS(TestSslButton)
#include "testsslbutton.moc"
