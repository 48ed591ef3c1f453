/*
 * Turns an account's stored auth-type word into a new credentials object by comparing it with the
 * known words in turn.
 */
#include "credentialsfactory.h"

#include "httpcredentialsgui.h"
#include "webflowcredentials.h"

#include "libsync/creds/dummycredentials.h"

#include <QLoggingCategory>

namespace Vyn::CredentialsFactory {

namespace {
    Q_LOGGING_CATEGORY(lcGuiCredentials, "holvane.gui.credentials", QtInfoMsg)
}

AbstractCredentials *create(const QString &type)
{
    if (type.isEmpty() || type == QLatin1String("http")) {
        return new HttpCredentialsGui;
    }
    if (type == QLatin1String("dummy")) {
        return new DummyCredentials;
    }
    if (type == QLatin1String("webflow")) {
        return new WebFlowCredentials;
    }
    // An unknown word is only logged; the caller still gets an object, so it needs no null check.
    qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
    return new DummyCredentials;
}

} // namespace Vyn::CredentialsFactory
