#pragma once

#include <QWizardPage>

namespace Vyn {

/// A wizard page that shows its warnings as one escaped text or as a bulleted list.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    [[nodiscard]] QString formatWarnings(const QStringList &warnings) const;
};

} // namespace Vyn
