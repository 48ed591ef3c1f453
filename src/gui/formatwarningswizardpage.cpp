/*
 * Turns a list of warnings into the text of a label and colours warning labels to suit the dark or
 * light theme, again whenever an event changes the look.
 */
#include "formatwarningswizardpage.h"

#include "csync/utility.h"
#include "libsync/theme.h"

#include <QEvent>
#include <QLabel>

namespace Vyn {

QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings) const
{
    // No warnings give a null string, a single one its bare escaped text, and two or more one list
    // item each.
    if (warnings.isEmpty())
        return {};
    if (warnings.size() == 1)
        return Utility::escape(warnings.first());
    QString result = QStringLiteral("<ul>");
    for (const QString &warning : warnings)
        result += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    result += QStringLiteral("</ul>");
    return result;
}

void FormatWarningsWizardPage::applyWarningColors(QLabel *warnLabel)
{
    QPalette pal = warnLabel->palette();
    const QColor color = Theme::instance()->darkMode() ? QColor(63, 63, 0) : QColor(255, 255, 192);
    // Setting all three groups keeps the warning colour when the window loses focus or the label
    // is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, color);
        pal.setColor(group, QPalette::Base, color);
    }
    warnLabel->setPalette(pal);
}

void FormatWarningsWizardPage::reapplyWarningColors(const QEvent *event, QLabel *warnLabel)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        applyWarningColors(warnLabel);
        break;
    default:
        break;
    }
}

} // namespace Vyn
