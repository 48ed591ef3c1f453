#include "formatwarningswizardpage.h"

#include "csync/utility.h"

namespace Vyn {

QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings) const
{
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

} // namespace Vyn
