#pragma once

#include <QString>

namespace Vyn {

class AbstractCredentials;

/// Makes the credentials object for the auth-type word stored with an account.
namespace CredentialsFactory {

    /// A new credentials object without parent, never null: "http" and "" give password
    /// credentials, "webflow" browser-login credentials, "dummy" and unknown words placeholders.
    [[nodiscard]] AbstractCredentials *create(const QString &type);

} // namespace CredentialsFactory
} // namespace Vyn
