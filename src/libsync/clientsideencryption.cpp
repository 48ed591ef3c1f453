/*
 * Answers requests for end-to-end encryption with a log line, a signal or both, and creates no
 * keys.
 */
#include "clientsideencryption.h"

#include <QLoggingCategory>
#include <QTimer>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcCse, "holvane.sync.clientsideencryption", QtInfoMsg)
}

ClientSideEncryption::ClientSideEncryption(QObject *parent)
    : QObject(parent)
{
}

void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    Q_UNUSED(settingsDialog)
    qCInfo(lcCse) << "End-to-end encryption is not available in this client";
    // The zero-delay timer emits from the event loop, so callers can connect after this call;
    // destroying the object first cancels the signal.
    QTimer::singleShot(0, this, [this] { Q_EMIT initializationFinished(false); });
}

void ClientSideEncryption::migrateCertificate()
{
    qCInfo(lcCse) << "No certificate to migrate";
}

void ClientSideEncryption::forgetSensitiveData()
{
    QTimer::singleShot(0, this, &ClientSideEncryption::sensitiveDataForgotten);
}

} // namespace Vyn
