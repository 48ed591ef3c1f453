#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QPixmap>
#include <QUrl>

#include <vector>

namespace Vyn {

/// One action offered on a user's hovercard.
struct HovercardAction
{
    HovercardAction() = default;
    HovercardAction(const QString &title, const QUrl &iconUrl, const QUrl &link);

    QString _title;
    QUrl _iconUrl;
    QPixmap _icon; ///< null until loaded
    QUrl _link;
};

struct Hovercard
{
    std::vector<HovercardAction> _actions;
};

/**
 * Fetches the profile actions (the hovercard) the server offers for one of its users, then the
 * icon of each action. hovercardFetched follows each fetch; iconLoaded(index) each loaded icon.
 * When the server does not answer, nothing is emitted and the hovercard stays as it was.
 */
class OcsProfileConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsProfileConnector(const AccountPtr &account, QObject *parent = nullptr);

    void fetchHovercard(const QString &userId);
    const Hovercard &hovercard() const { return _currentHovercard; }

    static Hovercard hovercardFromJson(const QJsonArray &actions);

Q_SIGNALS:
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private:
    void loadHovercardActionIcons();

    AccountPtr _account;
    Hovercard _currentHovercard;
    int _generation = 0;
};

} // namespace Vyn
