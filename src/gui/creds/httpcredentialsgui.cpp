/*
 * Asks for a password in a dialog when the server uses basic authentication. The prompt starts
 * from a timer, then DetermineAuthTypeJob names the server's sign-in type; a public share link
 * skips that job. The paths end in asked(): at once when there is no account or the type is not
 * basic, otherwise when the dialog finishes. An accepted password is handed to persist() before
 * that signal.
 */
#include "httpcredentialsgui.h"

#include "libsync/account.h"
#include "libsync/determineauthtypejob.h"
#include "libsync/theme.h"
#include "csync/utility.h"

#include <QDesktopServices>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QTimer>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "holvane.sync.credentials.http.gui", QtInfoMsg)

    constexpr int basicAuthType = 1;
}

void HttpCredentialsGui::askFromUser()
{
    // Not inside the caller's stack: the prompt and its network check start from the event loop.
    QTimer::singleShot(100, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    if (!_account) {
        Q_EMIT asked();
        return;
    }
    if (_account->isPublicShareLink()) {
        // A share is opened with its password whatever sign-in the server offers its users.
        showDialog();
        return;
    }
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) { slotAuthType(static_cast<int>(type)); });
    job->start();
}

void HttpCredentialsGui::slotAuthType(int type)
{
    if (type == basicAuthType) {
        showDialog();
        return;
    }
    // valueToKey() gives null for a number outside the enum; the number itself is logged then.
    const auto name = QMetaEnum::fromType<DetermineAuthTypeJob::AuthType>().valueToKey(type);
    qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << (name ? name : QByteArray::number(type).constData());
    Q_EMIT asked();
}

QString HttpCredentialsGui::dialogMessage() const
{
    QString msg;
    if (_account && _account->isPublicShareLink()) {
        // A share has no user of its own and no app passwords: only its password is asked for.
        msg = tr("Please enter the password of the public share:<br>"
                 "<br>"
                 "%1<br>")
                  .arg(Utility::escape(_account->publicShareLinkUrl().toDisplayString()));
    } else {
        // The three values go into one arg() call, so a "%2" inside a user name is not taken for a
        // placeholder.
        msg = tr("Please enter %1 password:<br>"
                 "<br>"
                 "Username: %2<br>"
                 "Account: %3<br>")
                  .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                       Utility::escape(_account ? _account->displayName() : QString()));
        const QString appPasswordText = requestAppPasswordText(_account);
        if (!appPasswordText.isEmpty()) {
            msg += QLatin1String("<br>") + appPasswordText + QLatin1String("<br>");
        }
    }
    if (!_fetchErrorString.isEmpty()) {
        msg += QLatin1String("<br>") + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_fetchErrorString))
            + QLatin1String("<br>");
    }
    return msg;
}

void HttpCredentialsGui::showDialog()
{
    auto *dialog = new QInputDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(tr("Enter Password"));
    dialog->setLabelText(dialogMessage());
    dialog->setTextValue(_previousPassword);
    dialog->setTextEchoMode(QLineEdit::Password);
    if (auto *label = dialog->findChild<QLabel *>()) {
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
    }
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog is still alive when it emits finished(), so its text can be read here. Rejecting
    // it changes neither _password nor _ready, but still ends in asked().
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted) {
            _password = dialog->textValue();
            _ready = true;
            persist();
        }
        Q_EMIT asked();
    });
    dialog->open();
}

QString HttpCredentialsGui::requestAppPasswordText(const Account *account)
{
    if (!account) {
        return {};
    }
    const int version = account->serverVersionInt();
    QString url = account->url().toString();
    // The paths below begin with a slash, so a trailing one is cut to avoid a double slash.
    if (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }

    // The major version sits above the low 16 bits: 0xb0000 is 11, 0xc0000 is 12, and a value past
    // 0xcffff is 13 or later. The tests run from newest to oldest, so the first page that fits is
    // used: 0xc0004 fails the first test and gets the page for 12.
    if (version > 0xcffff) {
        url += QLatin1String("/index.php/settings/user/security");
    } else if (version >= 0xc0000) {
        url += QLatin1String("/index.php/settings/personal#security");
    } else if (version >= 0xb0000) {
        url += QLatin1String("/index.php/settings/user/security#security");
    } else {
        return {};
    }

    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(url);
}

} // namespace Vyn
