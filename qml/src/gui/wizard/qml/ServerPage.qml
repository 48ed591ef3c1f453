import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../../tray"

// The first page: the server address (or the branded servers to choose from) and "Log in".
Item {
    id: root

    required property var controller

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.wizardWindowMargin
        spacing: 4

        Item { Layout.fillHeight: true }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Log in to %1").arg(root.controller.appName)
            font.bold: true
            font.pixelSize: Style.baseFontPixelSize + 8
            wrapMode: Text.WordWrap
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.bottomMargin: 20
            text: qsTr("Enter the link to your %1 web interface from the browser or the link to a folder shared with you.").arg(root.controller.appName)
            color: Style.wizardSecondaryText
            font.pixelSize: Style.wizardBodyFontPixelSize
            wrapMode: Text.WordWrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.wizardFooterSpacing

            WizardTextField {
                id: addressField
                objectName: "serverAddressField"
                Layout.fillWidth: true
                visible: !root.controller.overrideServerSelectionRequired
                text: root.controller.serverUrl
                onTextEdited: root.controller.serverUrl = text
                onAccepted: root.controller.submitServerUrl()
                enabled: !root.controller.busy
                readOnly: !root.controller.serverUrlEditable
                placeholderText: root.controller.serverUrlPlaceholder
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                focus: true

                Label {
                    x: 8
                    y: -height / 2
                    leftPadding: 4
                    rightPadding: 4
                    text: qsTr("Server address")
                    font.pixelSize: Style.baseFontPixelSize - 1
                    color: Style.wizardSecondaryText
                    background: Rectangle { color: Style.wizardWindowBackground }
                }
            }

            WizardComboBox {
                objectName: "serverComboBox"
                Layout.fillWidth: true
                checkableRows: false
                visible: root.controller.overrideServerSelectionRequired
                model: root.controller.overrideServerNames
                currentIndex: root.controller.overrideServerIndex
                onActivated: index => root.controller.overrideServerIndex = index
                enabled: !root.controller.busy
            }

            WizardButton {
                objectName: "serverLoginButton"
                primary: true
                implicitHeight: Style.standardPrimaryButtonHeight
                text: qsTr("Log in")
                enabled: !root.controller.busy
                onClicked: root.controller.submitServerUrl()
            }
        }

        EnforcedPlainTextLabel {
            objectName: "serverErrorLabel"
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: root.controller.errorText !== ""
            text: root.controller.errorText
            color: Style.wizardErrorText
            wrapMode: Text.WordWrap
        }

        RowLayout {
            Layout.topMargin: 8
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
