#pragma once

#include "libsync/abstractsslerrorhandler.h"

namespace Vyn {

/**
 * The accounts' SSL-error handler: refuses under HTTP Strict Transport Security, goes on
 * silently when every failing certificate was approved for the account, and otherwise asks the
 * user in the modal SslErrorDialog.
 */
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    ~SslDialogErrorHandler() override;
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs, AccountPtr account) override;
};

} // namespace Vyn
