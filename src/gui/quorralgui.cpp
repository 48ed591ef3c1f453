#include "quorralgui.h"

#include "application.h"
#include "systray.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcQuorralGui, "holvane.gui.quorralgui", QtInfoMsg)
}

QuorralGui::QuorralGui(Application *parent)
    : QObject(parent)
{
}

void QuorralGui::createTray()
{
    Systray::instance()->show();
}

void QuorralGui::hideAndShowTray()
{
    Systray::instance()->hide();
    Systray::instance()->show();
}

void QuorralGui::slotOpenMainDialog()
{
    Systray::instance()->showWindow(Systray::WindowPosition::Default);
}

void QuorralGui::slotShutdown()
{
    qCInfo(lcQuorralGui) << "Shutting down the desktop hub";
}

} // namespace Vyn
