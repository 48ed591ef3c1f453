#pragma once

#include "libsync/account.h"

#include <QUrl>

namespace Vyn::Fuzz {

/// An account on a server at https://cloud.example.org, made once for the whole run.
inline const AccountPtr &account()
{
    static const AccountPtr account = [] {
        AccountPtr created = Account::create();
        created->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        created->setDavUser(QStringLiteral("alice"));
        return created;
    }();
    return account;
}

} // namespace Vyn::Fuzz
