/*
 * Turns a list of SSL errors into a yes or no, and the order of the tests matters: HSTS comes
 * before any look at approved certificates, so neither an earlier approval nor the user can
 * override it. One SslErrorDialog serves both later steps, first to sort the certificates and
 * then, if needed, to ask.
 */
#include "ssldialogerrorhandler.h"

#include "libsync/account.h"
#include "sslerrordialog.h"

#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSslDialogErrorHandler, "holvane.gui.sslerrordialog", QtInfoMsg)
} // namespace

SslDialogErrorHandler::~SslDialogErrorHandler() = default;

bool SslDialogErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs, AccountPtr account)
{
    Q_UNUSED(conf)
    if (!certs) {
        qCCritical(lcSslDialogErrorHandler) << "Certs parameter required but is NULL!";
        return false;
    }
    if (!account) {
        return false;
    }

    if (auto *manager = account->networkAccessManager(); manager && manager->isStrictTransportSecurityEnabled()) {
        const auto accountHost = account->url().host(QUrl::FullyDecoded);
        const auto policies = manager->strictTransportSecurityHosts();
        for (const auto &policy : policies) {
            if (policy.host(QUrl::FullyDecoded) == accountHost && !policy.isExpired()) {
                qCInfo(lcSslDialogErrorHandler) << "SSL certificate error, but HSTS is active. Rejecting connection.";
                return false;
            }
        }
    }

    SslErrorDialog dialog(account);
    // Has to run before exec(), since it also builds the text the dialog shows. When it returns
    // true it has collected no unknown certificate, so there is nothing new to approve.
    if (dialog.checkFailingCertsKnown(errors)) {
        *certs = dialog.unknownCerts();
        return true;
    }

    if (dialog.exec() == QDialog::Accepted && dialog.trustConnection()) {
        *certs = dialog.unknownCerts();
        return true;
    }
    return false;
}

} // namespace Vyn
