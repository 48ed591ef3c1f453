/*
 * Sends requests through a proxy that demands a login and checks where the credentials come from:
 * the dialog, the stored user name with its keychain password, or nowhere. init() starts a
 * TestServer as the proxy, accountBehindProxy() builds an account that uses it, and get() sends
 * one request and returns its network error. The dialog opens while get() waits, so the answers
 * must be queued in ProxyDialogAnswers beforehand; its timer fills in the dialog. Stored values
 * are looked up under the proxy's address and port.
 */
#include "keychainentries.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "testserver.h"

#include "accountmanager.h"
#include "proxyauthdialog.h"
#include "proxyauthhandler.h"

#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/creds/httpcredentials.h"
#include "libsync/theme.h"

#include <qt6keychain/keychain.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

const auto proxyUser = QStringLiteral("proxy-user");
// The part after the blank equals the account's own password, so the last search of the settings
// file in dialogAnswersAndStores() covers both passwords.
const auto proxyPassword = QStringLiteral("pr0xy secret");

/// Answers proxy dialogs in order: user name and password, or cancel (empty user name).
class ProxyDialogAnswers : public QObject
{
public:
    // State of a dialog as it was found, before an answer is typed in.
    struct Seen
    {
        QString proxyAddress;
        bool userFieldEmpty = false;
        bool passwordFieldEmpty = false;
    };

    explicit ProxyDialogAnswers(QObject *parent)
        : QObject(parent)
    {
        // A timer also fires inside the event loop of an open dialog, which is how an answer gets
        // there while the test itself is still waiting in get().
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, &ProxyDialogAnswers::poll);
        m_timer.start();
    }

    // Answers are used up first in, first out. An empty user name stands for Cancel, so it cannot
    // be given as a real answer.
    void answer(const QString &user, const QString &password) { m_answers.append({user, password}); }
    void cancel() { m_answers.append({QString(), QString()}); }

    QList<Seen> seen;
    int pending() const { return int(m_answers.size()); }

private:
    void poll()
    {
        // Without a queued answer an open dialog is neither recorded nor closed, so a test that
        // expects a dialog has to queue an answer for it.
        if (m_answers.isEmpty()) {
            return;
        }
        for (auto *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<ProxyAuthDialog *>(widget);
            if (!dialog || !dialog->isVisible()) {
                continue;
            }
            auto *userEdit = dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
            auto *passwordEdit = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
            // Recorded before any text is set; afterwards the fields would hold this class's own
            // input instead of what the dialog offered.
            seen.append({dialog->findChild<QLabel *>(QStringLiteral("proxyAddress"))->text(), userEdit->text().isEmpty(),
                         passwordEdit->text().isEmpty()});
            // Taken off the list before the dialog is closed, so the next dialog gets the next
            // answer.
            const auto [user, password] = m_answers.takeFirst();
            if (user.isEmpty()) {
                dialog->reject();
            } else {
                userEdit->setText(user);
                passwordEdit->setText(password);
                dialog->accept();
            }
            // One dialog per tick: closing it can change the set of top-level widgets this loop is
            // walking.
            return;
        }
    }

    QTimer m_timer;
    QList<QPair<QString, QString>> m_answers;
};

} // namespace

class TestProxyAuth : public QObject
{
    Q_OBJECT
private:
    TemporaryConfigDir m_confDir;
    std::unique_ptr<TestServer> m_proxy;

    QString proxyKey() const { return QStringLiteral("127.0.0.1:%1").arg(m_proxy->port()); }

    /// A new account whose network access manager goes through the test proxy.
    AccountPtr accountBehindProxy()
    {
        // The registry's accounts are answered by the handler without further wiring.
        auto account = AccountManager::createAccount();
        // For a plain http URL the client passes the whole address to the HTTP proxy, so
        // cloud.example need not resolve.
        account->setUrl(QUrl(QStringLiteral("http://cloud.example")));
        account->setCredentials(new HttpCredentials(QStringLiteral("admin"), QStringLiteral("secret")));
        // Set on the network access manager and not through the account's proxy type, which
        // handConfiguredProxyIsLeftAlone() changes to get the opposite behaviour.
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_proxy->port()));
        return account;
    }

    // Events run while it waits, so the proxy's 407, the dialog and the repeated request all fall
    // within one call. Without an end after 20 seconds it returns TimeoutError.
    static QNetworkReply::NetworkError get(const AccountPtr &account)
    {
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", QUrl(QStringLiteral("http://cloud.example/status.php"))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // isFinished() is asked first, because the spy would wait in vain for a signal emitted
        // before it existed.
        if (!reply->isFinished() && !finished.wait(20000)) {
            return QNetworkReply::TimeoutError;
        }
        return reply->error();
    }

    QByteArray configFileContents() const
    {
        QFile file(ConfigFile::configFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_confDir.start());
    }

    // The server must be listening before proxyKey() is used, as the port is part of the key.
    void init()
    {
        m_proxy = std::make_unique<TestServer>();
        QVERIFY(m_proxy->listen());
        m_proxy->setProxyAuth(proxyUser, proxyPassword);
    }

    void cleanup() { m_proxy.reset(); }

    /// 407, the dialog, success; the password goes to the keychain, never into the settings file.
    void dialogAnswersAndStores()
    {
        ProxyDialogAnswers answers(this);
        answers.answer(proxyUser, proxyPassword);

        auto account = accountBehindProxy();
        QCOMPARE(get(account), QNetworkReply::NoError);
        QCOMPARE(answers.pending(), 0);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen.first().proxyAddress, proxyKey());
        QVERIFY(answers.seen.first().userFieldEmpty);
        QVERIFY(answers.seen.first().passwordFieldEmpty);

        QString stored;
        QCOMPARE(readKeychainEntry(proxyKey() + QStringLiteral("/password"), &stored), QKeychain::NoError);
        QCOMPARE(stored, proxyPassword);

        QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Proxy"));
        settings.beginGroup(QStringLiteral("Credentials"));
        QCOMPARE(settings.value(proxyKey() + QStringLiteral("/username")).toString(), proxyUser);
        QVERIFY(!configFileContents().contains(proxyPassword.toUtf8()));
        QVERIFY(!configFileContents().contains("secret"));
    }

    /// Stored user name and keychain password answer the first request without a dialog.
    void keychainAnswers()
    {
        // The two halves lie in different places under the same key: the password in the keychain,
        // the user name in the settings file.
        QVERIFY(writeKeychainEntry(proxyKey() + QStringLiteral("/password"), proxyPassword));
        {
            // The block ends the life of the QSettings object, whose destructor writes the value
            // to the file before the request needs it.
            QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Proxy/Credentials/%1/username").arg(proxyKey()), proxyUser);
        }

        ProxyDialogAnswers answers(this);
        auto account = accountBehindProxy();
        QCOMPARE(get(account), QNetworkReply::NoError);
        QCOMPARE(answers.seen.size(), 0);
    }

    /// Rejected credentials are asked again in the dialog, and the new ones are stored.
    void rejectedCredentialsAskAgain()
    {
        ProxyDialogAnswers answers(this);
        // The wrong password leads to another 407 and so to a second dialog within the same
        // request; get() sees just the final success.
        answers.answer(proxyUser, QStringLiteral("wrong"));
        answers.answer(proxyUser, proxyPassword);

        auto account = accountBehindProxy();
        QCOMPARE(get(account), QNetworkReply::NoError);
        QCOMPARE(answers.seen.size(), 2);

        QString stored;
        QCOMPARE(readKeychainEntry(proxyKey() + QStringLiteral("/password"), &stored), QKeychain::NoError);
        // The stored password is the accepted one, not the first attempt.
        QCOMPARE(stored, proxyPassword);
    }

    /// After Cancel the proxy gets no dialog any more.
    void cancelBlocks()
    {
        ProxyDialogAnswers answers(this);
        answers.cancel();

        auto account = accountBehindProxy();
        QCOMPARE(get(account), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(answers.seen.size(), 1);

        // A new account with the same proxy: the refusal belongs to the proxy, not to the account
        // that was cancelled.
        auto again = accountBehindProxy();
        QCOMPARE(get(again), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(answers.seen.size(), 1);
    }

    /// A proxy configured by hand takes its credentials from the network settings: no dialog.
    void handConfiguredProxyIsLeftAlone()
    {
        ProxyDialogAnswers answers(this);
        answers.answer(proxyUser, proxyPassword);

        auto account = accountBehindProxy();
        // This marks the proxy as configured by hand. The queued answer stays unused and the 407
        // reaches the caller as the error.
        account->setProxyType(QNetworkProxy::HttpProxy);
        QCOMPARE(get(account), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(answers.seen.size(), 0);
    }
};

VYN_TEST_CLASS(TestProxyAuth)
#include "testproxyauth.moc"
