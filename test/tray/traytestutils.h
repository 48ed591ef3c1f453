#pragma once

#include "folderfixture.h"
#include "quickitems.h"

#include "quorralgui.h"
#include "systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

namespace Vyn::Test {

/**
 * Sends the tray's engine to the test's stand-ins for the windows whose QML another part of the
 * program provides (qrc:/traytest/...), so that the tray's own bookkeeping can be tested.
 */
class StandInWindows : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &path, DataType type) override
    {
        if (type != QmlFile)
            return path;
        static const QStringList replaced{
            QStringLiteral("qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml"),
            QStringLiteral("qrc:/qml/src/gui/AssistantWindow.qml"),
            QStringLiteral("qrc:/qml/src/gui/UserStatusWindow.qml"),
            QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml"),
            QStringLiteral("qrc:/qml/src/gui/integration/FileActionsWindow.qml"),
            QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml"),
            QStringLiteral("qrc:/qml/src/gui/GovernanceLabelsDialog.qml"),
        };
        const QString url = path.toString();
        if (!replaced.contains(url))
            return path;
        return QUrl(QStringLiteral("qrc:/traytest/") + url.section(QLatin1Char('/'), -1));
    }
};

/// A hub (and with it the tray's engine) whose engine finds the stand-ins.
struct HubWithStandIns
{
    HubWithStandIns()
        : hub(std::make_unique<QuorralGui>(nullptr))
    {
        QQmlApplicationEngine *engine = Systray::instance()->trayEngine();
        engine->addUrlInterceptor(&interceptor);
        engine->addImportPath(QStringLiteral("qrc:/traytest/imports"));
    }

    StandInWindows interceptor;
    std::unique_ptr<QuorralGui> hub;
};

/// Closes and deletes every window with that object name.
inline void deleteWindowsNamed(const QString &objectName)
{
    const auto windows = windowsNamed(objectName);
    for (QQuickWindow *window : windows)
        delete window;
}

/// The row of the account's user in UserModel; -1 when it has none.
inline int userRow(AccountState *accountState)
{
    UserModel *users = UserModel::instance();
    for (int row = 0; row < users->rowCount(); ++row) {
        if (users->user(row)->accountState() == accountState)
            return row;
    }
    return -1;
}

/// A connected account with these server capabilities, listed by UserModel.
inline ScriptedAccountState *registerTrayAccount(const QString &id, const QVariantMap &capabilities = {})
{
    auto *state = registerAccount(id, unreachableUrl());
    state->account()->setCapabilities(capabilities);
    // Connected as the connection check reports it: the tray asks for the check's verdict.
    state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
    // The user list builds its rows once the account list is complete.
    Q_EMIT AccountManager::instance()->accountListInitialized();
    return state;
}

} // namespace Vyn::Test
