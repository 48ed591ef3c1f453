#pragma once

#include <QWizardPage>

class QLabel;

namespace Vyn {

/// A wizard page that shows its warnings as one escaped text or as a bulleted list.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    [[nodiscard]] QString formatWarnings(const QStringList &warnings) const;

protected:
    /// Gives a warning label the wizard's warning colours for the current theme.
    static void applyWarningColors(QLabel *warnLabel);
    /// Applies the warning colours to @p warnLabel again when @p event changes the style, the
    /// palette or the theme; the pages call it from their changeEvent, before the base handling.
    static void reapplyWarningColors(const QEvent *event, QLabel *warnLabel);
};

} // namespace Vyn
