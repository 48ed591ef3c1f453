import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// How the new account reaches the server: directly, through the system proxy or a given one.
// The dialog edits a copy that reaches the controller only with "Done".
Dialog {
    id: root

    required property var controller

    property int mode: 0
    property int manualType: 0
    property string host: ""
    property int port: 8080
    property bool authenticationRequired: false
    property string user: ""
    property string password: ""
    readonly property bool valid: mode !== 2 || (host !== "" && (!authenticationRequired || (user !== "" && password !== "")))

    modal: true
    width: 420
    padding: 24
    header: null
    footer: null

    onAboutToShow: {
        mode = controller.proxyMode;
        manualType = controller.manualProxyType;
        host = controller.proxyHost;
        port = controller.proxyPort;
        authenticationRequired = controller.proxyAuthenticationRequired;
        user = controller.proxyUser;
        password = controller.proxyPassword;
    }

    background: Rectangle {
        radius: 12
        color: Style.wizardWindowBackground
        border.width: 1
        border.color: Style.wizardRowBorder
    }

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            text: qsTr("Proxy settings")
            font.bold: true
            font.pixelSize: Style.baseFontPixelSize + 4
        }
        RadioButton {
            text: qsTr("No proxy")
            checked: root.mode === 0
            onClicked: root.mode = 0
        }
        RadioButton {
            text: qsTr("Use system proxy")
            checked: root.mode === 1
            onClicked: root.mode = 1
        }
        RadioButton {
            text: qsTr("Manually specify proxy")
            checked: root.mode === 2
            onClicked: root.mode = 2
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            visible: root.mode === 2
            spacing: 8

            ComboBox {
                Layout.fillWidth: true
                model: [qsTr("HTTP(S) proxy"), qsTr("SOCKS5 proxy")]
                currentIndex: root.manualType
                onActivated: index => root.manualType = index
                Accessible.name: qsTr("Proxy type")
            }
            RowLayout {
                Layout.fillWidth: true
                WizardTextField {
                    Layout.fillWidth: true
                    placeholderText: qsTr("Hostname of proxy server")
                    text: root.host
                    onTextEdited: root.host = text
                }
                SpinBox {
                    implicitWidth: 110
                    from: 1
                    to: 65535
                    editable: true
                    value: root.port
                    textFromValue: (value, locale) => String(value)
                    valueFromText: (text, locale) => parseInt(text)
                    onValueModified: root.port = value
                    Accessible.name: qsTr("Proxy port")
                }
            }
            CheckBox {
                text: qsTr("Proxy server requires authentication")
                checked: root.authenticationRequired
                onToggled: root.authenticationRequired = checked
            }
            WizardTextField {
                Layout.fillWidth: true
                visible: root.authenticationRequired
                placeholderText: qsTr("Username for proxy server")
                text: root.user
                onTextEdited: root.user = text
            }
            WizardTextField {
                Layout.fillWidth: true
                visible: root.authenticationRequired
                placeholderText: qsTr("Password for proxy server")
                echoMode: TextInput.Password
                text: root.password
                onTextEdited: root.password = text
            }
        }
        Label {
            Layout.fillWidth: true
            visible: root.mode === 2 && root.controller.showProxyLocalhostWarning
            text: qsTr("Note: proxy settings have no effects for accounts on localhost")
            color: Style.wizardWarningText
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            spacing: 8
            WizardButton {
                text: qsTr("Cancel")
                onClicked: root.close()
            }
            WizardButton {
                primary: true
                text: qsTr("Done")
                enabled: root.valid
                onClicked: {
                    root.controller.proxyMode = root.mode;
                    if (root.mode === 2)
                        root.controller.manualProxyType = root.manualType;
                    root.controller.proxyHost = root.host;
                    root.controller.proxyPort = root.port;
                    root.controller.proxyAuthenticationRequired = root.authenticationRequired;
                    root.controller.proxyUser = root.user;
                    root.controller.proxyPassword = root.password;
                    root.close();
                }
            }
        }
    }
}
