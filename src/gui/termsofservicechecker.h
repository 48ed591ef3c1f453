#pragma once

#include "libsync/accountfwd.h"

#include <QObject>

class QJsonDocument;

namespace Vyn {

/**
 * Asks the server's terms-of-service app whether the user has signed the current terms.
 *
 * Every check ends with done(); needToSignChanged() comes before it when the answer changed.
 * The answer is kept between checks. A checker without an account only reports done().
 */
class TermsOfServiceChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged)
public:
    explicit TermsOfServiceChecker(AccountPtr account, QObject *parent = nullptr);
    explicit TermsOfServiceChecker(QObject *parent = nullptr);

    [[nodiscard]] bool needToSign() const { return _needToSign; }

    /// Starts one check.
    void checkServerTermsOfService();

public Q_SLOTS:
    void start();
    void slotServerTermsOfServiceRecieved(const QJsonDocument &reply);

Q_SIGNALS:
    void needToSignChanged();
    void done();

private:
    void setNeedToSign(bool needToSign);

    AccountPtr _account;
    bool _needToSign = false;
};

} // namespace Vyn
