#pragma once

#include "accountfwd.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

namespace Vyn {

/**
 * Asks what to do about TLS errors of an account's connection. Called on the GUI thread; an
 * implementation may show a modal dialog.
 */
class AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler() = default;
    /// True to go on, with `certs` set to the certificates to trust from now on; false refuses.
    virtual bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs, AccountPtr account) = 0;
};

} // namespace Vyn
