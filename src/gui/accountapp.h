#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QJsonDocument;

namespace Vyn {

/**
 * One navigation app that the server offers an account (the activity app, files, talk, ...).
 * A plain value holder: every field is set once by the constructor.
 */
class AccountApp : public QObject
{
    Q_OBJECT
public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] QUrl url() const { return _url; }
    [[nodiscard]] QString id() const { return _id; }
    [[nodiscard]] QUrl iconUrl() const { return _iconUrl; }

    /// The apps of a navigation-apps reply ("ocs"/"data"), in reply order, created without parent;
    /// missing keys give empty texts and URLs, a missing or non-array "data" no app.
    [[nodiscard]] static QList<AccountApp *> listFromReply(const QJsonDocument &reply);
    /// The first app with exactly this id; null for an empty id or when none has it.
    [[nodiscard]] static AccountApp *find(const QList<AccountApp *> &apps, const QString &id);

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

} // namespace Vyn
