/*
 * Mirrors the fetched hovercard actions into a menu by position: entry n of the menu stands for
 * action n of the connector's hovercard. The constructor starts the fetch, its arrival rebuilds
 * the entries, and later icon signals find their entry again by index alone, so entries added from
 * elsewhere must come after these.
 */
#include "profilepagemenu.h"

#include "guiutility.h"

#include <QLoggingCategory>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcProfilePageMenu, "holvane.gui.profilepagemenu", QtInfoMsg)

ProfilePageMenu::ProfilePageMenu(const AccountPtr &account, const QString &shareWithUserId, QWidget *parent)
    : QWidget(parent)
    , _profileConnector(account)
{
    connect(&_profileConnector, &OcsProfileConnector::hovercardFetched, this, &ProfilePageMenu::onHovercardFetched);
    connect(&_profileConnector, &OcsProfileConnector::iconLoaded, this, &ProfilePageMenu::onIconLoaded);
    _profileConnector.fetchHovercard(shareWithUserId);
}

ProfilePageMenu::~ProfilePageMenu() = default;

void ProfilePageMenu::exec(const QPoint &globalPosition)
{
    _menu.exec(globalPosition);
}

void ProfilePageMenu::onHovercardFetched()
{
    _menu.clear();
    const auto &actions = _profileConnector.hovercard()._actions;
    for (const HovercardAction &hovercardAction : actions) {
        QAction *entry = _menu.addAction(QIcon(hovercardAction._icon), hovercardAction._title);
        const QUrl link = hovercardAction._link;
        // The link is captured by value, so the handler does not depend on the hovercard, which
        // another fetch may replace. With the entry as context, the connection ends when the entry
        // is deleted.
        connect(entry, &QAction::triggered, entry, [link] {
            if (!Utility::openBrowser(link))
                qCInfo(lcProfilePageMenu) << "Could not open the profile action's link" << link;
        });
    }
}

void ProfilePageMenu::onIconLoaded(std::size_t hovercardActionIndex)
{
    const auto &actions = _profileConnector.hovercard()._actions;
    const QList<QAction *> entries = _menu.actions();
    // The index must fit both lists, as the menu can be changed through menu() and may be shorter
    // than the hovercard.
    if (hovercardActionIndex >= actions.size() || hovercardActionIndex >= std::size_t(entries.size()))
        return;
    entries.at(qsizetype(hovercardActionIndex))->setIcon(QIcon(actions[hovercardActionIndex]._icon));
}

} // namespace Vyn
