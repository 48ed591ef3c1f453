/*
 * Fetches the signed state of the terms of service over the OCS API and keeps it as one flag.
 * start() creates a JsonApiJob whose JSON reply reaches slotServerTermsOfServiceRecieved(), which
 * updates the flag through setNeedToSign() and then emits done().
 */
#include "termsofservicechecker.h"

#include "libsync/jsonapijob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcTermsOfService, "holvane.sync.connectionvalidator", QtInfoMsg)

    constexpr int termsOfServiceTimeoutMs = 57000;
}

TermsOfServiceChecker::TermsOfServiceChecker(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

TermsOfServiceChecker::TermsOfServiceChecker(QObject *parent)
    : QObject(parent)
{
}

void TermsOfServiceChecker::start()
{
    checkServerTermsOfService();
}

void TermsOfServiceChecker::checkServerTermsOfService()
{
    // There is nothing to ask without an account; done() is emitted during the call itself, so it
    // has to be connected before start().
    if (!_account) {
        qCInfo(lcTermsOfService) << "done";
        Q_EMIT done();
        return;
    }

    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"), this);
    job->setTimeout(termsOfServiceTimeoutMs);
    connect(job, &JsonApiJob::jsonReceived, this, &TermsOfServiceChecker::slotServerTermsOfServiceRecieved);
    connect(job, &JsonApiJob::networkError, this,
            [](QNetworkReply *reply) { qCInfo(lcTermsOfService) << "network error" << (reply ? reply->error() : QNetworkReply::UnknownNetworkError); });
    job->start();
}

void TermsOfServiceChecker::slotServerTermsOfServiceRecieved(const QJsonDocument &reply)
{
    qCDebug(lcTermsOfService) << "Terms of service status" << reply;

    const QJsonObject root = reply.object();
    if (root.contains(QLatin1String("ocs"))) {
        // Missing or non-boolean steps on the path fall back to false, so {"ocs":{"data":{}}}
        // counts as not signed and sets the flag.
        const bool hasSigned = root.value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("hasSigned")).toBool(false);
        setNeedToSign(!hasSigned);
    } else if (_needToSign) {
        // A reply without "ocs" holds no answer about the terms and withdraws an earlier need to
        // sign.
        setNeedToSign(false);
    }

    qCInfo(lcTermsOfService) << "done";
    Q_EMIT done();
}

void TermsOfServiceChecker::setNeedToSign(bool needToSign)
{
    if (needToSign == _needToSign) {
        return;
    }
    _needToSign = needToSign;
    qCInfo(lcTermsOfService) << "_needToSign" << (_needToSign ? "need to sign" : "no need to sign");
    Q_EMIT needToSignChanged();
}

} // namespace Vyn
