/*
 * Answers each asynchronous request of the credentials interface with its signal straight away,
 * without touching a keychain or asking anyone.
 */
#include "dummycredentials.h"

#include "accessmanager.h"
#include <QTimer>

namespace Vyn {

QString DummyCredentials::authType() const
{
    return QStringLiteral("dummy");
}

QNetworkAccessManager *DummyCredentials::createQNAM() const
{
    return new AccessManager;
}

void DummyCredentials::fetchFromKeychain(const QString &appName)
{
    Q_UNUSED(appName)
    _wasFetched = true;
    // The zero timer delivers the signal from the event loop, after this call has returned, so a
    // caller may connect afterwards.
    QTimer::singleShot(0, this, &DummyCredentials::fetched);
}

void DummyCredentials::askFromUser()
{
    QTimer::singleShot(0, this, &DummyCredentials::asked);
}

bool DummyCredentials::stillValid(QNetworkReply *reply)
{
    Q_UNUSED(reply)
    return true;
}

void DummyCredentials::persist()
{
    QTimer::singleShot(0, this, &DummyCredentials::credentialsPersisted);
}

} // namespace Vyn
