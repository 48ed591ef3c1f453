#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace Vyn {

/**
 * Takes requests to open a server file in a local application ("hv://open/..." links) and is
 * the one place that shows an edit-locally error to the user.
 *
 * One instance per process, created on first use.
 */
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    static EditLocallyManager *instance();

    /// Shows an edit-locally error: a tray notification, a warning box and a log line.
    static void showError(const QString &message, const QString &informativeText);
    /// The warning box of showError() alone: non-modal, deleted when closed.
    static void showErrorMessageBox(const QString &message, const QString &informativeText);

public Q_SLOTS:
    /// Takes an "hv://open/{user id}/{server path}?token=..." link.
    void handleRequest(const QUrl &url);

private:
    EditLocallyManager() = default;
};

} // namespace Vyn
