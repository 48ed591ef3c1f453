import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../../tray"

// User name and password for servers without the browser login, or the password of a share.
Item {
    id: root

    required property var controller

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.wizardWindowMargin
        spacing: 12

        Item { Layout.fillHeight: true }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.controller.publicShareSetup ? qsTr("Connect public share") : qsTr("Enter credentials")
            font.bold: true
            font.pixelSize: Style.baseFontPixelSize + 8
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.controller.publicShareSetup ? qsTr("Enter the share password if the link is password protected.")
                                                   : qsTr("Enter the username and password for this server.")
            color: Style.wizardSecondaryText
            font.pixelSize: Style.wizardBodyFontPixelSize
            wrapMode: Text.WordWrap
        }
        WizardTextField {
            objectName: "basicAuthUserField"
            Layout.fillWidth: true
            placeholderText: qsTr("Username")
            text: root.controller.basicAuthUser
            onTextEdited: root.controller.basicAuthUser = text
            onAccepted: root.controller.submitBasicAuth()
            enabled: !root.controller.busy
            focus: true
        }
        WizardTextField {
            objectName: "basicAuthPasswordField"
            Layout.fillWidth: true
            placeholderText: qsTr("Password")
            echoMode: TextInput.Password
            text: root.controller.basicAuthPassword
            onTextEdited: root.controller.basicAuthPassword = text
            onAccepted: root.controller.submitBasicAuth()
            enabled: !root.controller.busy
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            visible: root.controller.errorText !== ""
            text: root.controller.errorText
            color: Style.wizardErrorText
            wrapMode: Text.WordWrap
        }
        RowLayout {
            visible: root.controller.busy && root.controller.authStatusText !== ""
            spacing: 8
            HVBusyIndicator {
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                running: parent.visible
            }
            EnforcedPlainTextLabel {
                text: root.controller.authStatusText
                color: Style.wizardSecondaryText
            }
        }

        Item { Layout.fillHeight: true }
    }
}
