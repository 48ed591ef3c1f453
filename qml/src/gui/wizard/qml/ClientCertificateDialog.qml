import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../../tray"

// A PKCS#12 file and its password, for servers that want a client certificate.
Dialog {
    id: root

    required property var controller

    modal: true
    width: 420
    padding: 24
    header: null
    footer: null
    title: qsTr("Client certificate")

    background: Rectangle {
        radius: 12
        color: Style.wizardWindowBackground
        border.width: 1
        border.color: Style.wizardRowBorder
    }

    contentItem: ColumnLayout {
        spacing: 10

        Label {
            text: root.title
            font.bold: true
            font.pixelSize: Style.baseFontPixelSize + 4
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("Select a PKCS#12 certificate file and enter its password.")
            wrapMode: Text.WordWrap
            color: Style.wizardSecondaryText
        }
        RowLayout {
            Layout.fillWidth: true
            WizardTextField {
                Layout.fillWidth: true
                readOnly: true
                placeholderText: qsTr("Certificate file")
                text: root.controller.clientCertificatePath
            }
            WizardButton {
                implicitHeight: Style.standardPrimaryButtonHeight
                text: qsTr("Choose")
                onClicked: root.controller.chooseClientCertificate()
            }
        }
        WizardTextField {
            Layout.fillWidth: true
            placeholderText: qsTr("Certificate password")
            echoMode: TextInput.Password
            text: root.controller.clientCertificatePassword
            onTextEdited: root.controller.clientCertificatePassword = text
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            visible: text !== ""
            text: root.controller.clientCertificateError
            color: Style.wizardErrorText
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            WizardButton {
                text: qsTr("Cancel")
                onClicked: {
                    root.controller.clearClientCertificateInput();
                    root.close();
                }
            }
            WizardButton {
                primary: true
                text: qsTr("Connect")
                enabled: root.controller.clientCertificateValid
                onClicked: {
                    if (root.controller.submitClientCertificate())
                        root.close();
                }
            }
        }
    }
}
