#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QQuickWindow>
class QWidget;

namespace Vyn {

class AccountWizardController;

/**
 * Opens the QML account wizard on the tray's QML engine and keeps at most one of them alive.
 * Syncing is paused while it is open; whoever started it learns exactly once how it ended
 * through QuorralWizardDone (1: an account was set up, 0: in every other case).
 */
class QuorralSetupWizard : public QObject
{
    Q_OBJECT
public:
    explicit QuorralSetupWizard(QObject *parent = nullptr);
    ~QuorralSetupWizard() override;

    /// Starts the single wizard, or brings the open one to the front (with @p restart false) or
    /// ends it with 0 and opens a new one (with @p restart true). @p member is a SLOT() string.
    static void runWizard(QObject *receiver, const char *member, QWidget *parent = nullptr, bool restart = false);
    /// Starts the wizard with the server address of a login link, already submitted. Nothing
    /// happens while an account exists.
    static void runWizardForLoginFlow(QObject *receiver, const char *member, const QUrl &serverUrl, QWidget *parent = nullptr);
    /// True when an open, visible wizard window was raised; a hidden one is ended.
    static bool bringWizardToFrontIfVisible();
    /// The running wizard, if any (for tests and the process tests' scripted runs).
    static QuorralSetupWizard *current();

    [[nodiscard]] bool startQmlWizard();
    [[nodiscard]] bool startQmlWizardForLoginFlow(const QUrl &serverUrl);
    /// Ends the wizard once; later calls do nothing.
    void finish(int result);

    [[nodiscard]] AccountWizardController *controller() const { return _controller; }
    [[nodiscard]] QQuickWindow *window() const { return _window; }

Q_SIGNALS:
    void QuorralWizardDone(int result);

private:
    static QuorralSetupWizard *startNew(QObject *receiver, const char *member, QWidget *parent);
    [[nodiscard]] bool createWindow(bool loginFlow, const QUrl &loginFlowServerUrl);

    AccountWizardController *_controller = nullptr;
    QPointer<QQuickWindow> _window;
    bool _finished = false;
};

} // namespace Vyn
