import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../.."

// The browser re-login window of an account: the wizard's browser page with the explanation,
// and its footer. Closing it gives up unless the login already ended.
WizardStyledWindow {
    id: window

    required property var controller

    minimizable: true
    title: ""
    width: Style.accountWizardWindowWidth
    minimumWidth: 600
    height: Style.accountWizardCompactHeight
    minimumHeight: Style.accountWizardCompactHeight

    onClosing: {
        if (!controller.finished)
            controller.cancel();
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: window.controller.cancel()
    }

    WizardDialogFrame {
        anchors.fill: parent

        BrowserAuthPage {
            anchors.fill: parent
            controller: window.controller
            descriptionText: window.controller.infoText
        }

        footer: [
            BrowserAuthFooter {
                controller: window.controller
            }
        ]
    }
}
