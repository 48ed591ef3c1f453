#pragma once

#include "libsync/ocsprofileconnector.h"

#include <QMenu>
#include <QWidget>

#include <cstddef>

namespace Vyn {

/**
 * A menu of the profile actions that the server offers for one of its users (the user's
 * hovercard), each opening the action's link in the browser. The actions are fetched when the
 * menu is made; until they arrive the menu is empty, and their icons fill in as they load.
 * GUI thread only.
 */
class ProfilePageMenu : public QWidget
{
    Q_OBJECT
public:
    ProfilePageMenu(const AccountPtr &account, const QString &shareWithUserId, QWidget *parent = nullptr);
    ~ProfilePageMenu() override;

    /// Shows the menu at @p globalPosition with no entry selected; returns when it closes.
    void exec(const QPoint &globalPosition);

    /// The menu as it stands (for a caller that wants to look at or extend it).
    [[nodiscard]] QMenu *menu() { return &_menu; }
    /// The connector the actions come from; fetching again rebuilds the menu.
    [[nodiscard]] OcsProfileConnector *profileConnector() { return &_profileConnector; }

private:
    void onHovercardFetched();
    void onIconLoaded(std::size_t hovercardActionIndex);

    OcsProfileConnector _profileConnector;
    QMenu _menu;
};

} // namespace Vyn
