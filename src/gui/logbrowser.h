#pragma once

#include <QDialog>

namespace Vyn {

/**
 * The log settings dialog: switches logging to a temporary folder on or off, tells where the
 * logs go and how long they stay, and opens that folder. It shows no log text.
 */
class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);
    ~LogBrowser() override;

public Q_SLOTS:
    /// Stores the choice and starts or stops logging to the temporary folder.
    void togglePermanentLogging(bool enabled);

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace Vyn
