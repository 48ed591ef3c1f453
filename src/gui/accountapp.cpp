/*
 * Turns the server's navigation-apps reply into AccountApp objects and finds one of them by id.
 * The list is created anew on each call, and find() returns a pointer out of the list it was
 * given, so the result lives no longer than that entry.
 */
#include "accountapp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Vyn {

AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

QList<AccountApp *> AccountApp::listFromReply(const QJsonDocument &reply)
{
    QList<AccountApp *> apps;
    if (reply.isEmpty()) {
        return apps;
    }
    // A missing or wrongly typed level yields an empty object or array, so the loop simply runs
    // zero times.
    const auto data = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    for (const auto &value : data) {
        const auto app = value.toObject();
        apps.append(new AccountApp(app.value(QLatin1String("name")).toString(), QUrl(app.value(QLatin1String("href")).toString()),
                                   app.value(QLatin1String("id")).toString(), QUrl(app.value(QLatin1String("icon")).toString())));
    }
    return apps;
}

AccountApp *AccountApp::find(const QList<AccountApp *> &apps, const QString &id)
{
    if (id.isEmpty()) {
        return nullptr;
    }
    for (auto *app : apps) {
        if (app->id() == id) {
            return app;
        }
    }
    return nullptr;
}

} // namespace Vyn
