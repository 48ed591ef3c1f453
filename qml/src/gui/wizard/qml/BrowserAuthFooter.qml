import QtQuick
import QtQuick.Layouts

// The three buttons under the browser login page.
RowLayout {
    id: root

    required property var controller

    Layout.fillWidth: true
    spacing: 8

    WizardButton {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        text: qsTranslate("AccountWizardWindow", "Cancel")
        enabled: !root.controller.busy
        onClicked: root.controller.cancel()
    }
    WizardButton {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        text: qsTranslate("AccountWizardWindow", "Copy link")
        iconSource: "copy.svg"
        iconBeforeText: true
        enabled: !root.controller.busy && root.controller.loginUrl.toString() !== ""
        onClicked: root.controller.copyLoginLink()
    }
    WizardButton {
        objectName: "openBrowserButton"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        primary: true
        text: qsTranslate("AccountWizardWindow", "Open")
        textSuffix: "\u2197"
        enabled: !root.controller.busy
        onClicked: root.controller.openBrowserLogin()
    }
}
