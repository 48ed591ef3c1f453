/*
 * Fills in the credentials interface for an account that has nothing to log in with: there is no
 * password, and the operations that would drop secrets do nothing.
 */
#pragma once

#include "abstractcredentials.h"

namespace Vyn {

/// Placeholder credentials: they hold nothing and never authenticate a request.
class DummyCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    using AbstractCredentials::AbstractCredentials;

    QString authType() const override;
    QString user() const override { return _user; }
    QString password() const override { return {}; }
    QNetworkAccessManager *createQNAM() const override;
    // Stays false even after fetchFromKeychain, so code that waits for fetched() still has to
    // check it.
    bool ready() const override { return false; }
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override { }
    void forgetSensitiveData() override { }

private:
    QString _user;
};

} // namespace Vyn
