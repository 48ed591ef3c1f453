#pragma once

#include "libsync/creds/httpcredentials.h"

namespace Vyn {

/**
 * User name and password credentials that ask the user for the password when the server
 * refused it (only for servers that use basic authentication).
 */
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    using HttpCredentials::HttpCredentials;

    /// Starts the prompt asynchronously; asked() follows once, whatever the user does.
    void askFromUser() override;

    /// The rich-text hint linking to the server page where an app password can be made;
    /// empty for servers older than 11.
    static QString requestAppPasswordText(const Account *account);

    /// The prompt's message for these credentials (rich text, every value escaped).
    QString dialogMessage() const;

public Q_SLOTS:
    void showDialog();
    void askFromUserAsync();

private:
    void slotAuthType(int type);
};

} // namespace Vyn
