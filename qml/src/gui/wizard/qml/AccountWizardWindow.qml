import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.holvane.desktopclient 1.0
import "../.."
import "../../tray"

// The account wizard: one page per step of the controller, the footer buttons of each step and
// the wizard's dialogs. Every way of closing the window cancels the wizard unless it finished.
WizardStyledWindow {
    id: window

    required property var controller
    property bool controllerFinished: false

    readonly property int step: controller.currentStep
    readonly property bool onServerStep: step === AccountWizardController.ServerStep
    readonly property bool onBrowserStep: step === AccountWizardController.BrowserAuthStep
    readonly property bool onBasicStep: step === AccountWizardController.BasicAuthStep
    readonly property bool onSyncOptionsStep: step === AccountWizardController.SyncOptionsStep

    function heightForStep() {
        return onSyncOptionsStep ? Style.accountWizardSyncOptionsHeight : Style.accountWizardCompactHeight;
    }

    function centre(dialog) {
        dialog.x = Math.round((window.width - dialog.width) / 2);
        dialog.y = Math.round((window.height - dialog.height) / 2);
    }

    minimizable: true
    title: ""
    width: Style.accountWizardWindowWidth
    minimumWidth: Style.accountWizardWindowWidth
    minimumHeight: Style.accountWizardCompactHeight
    height: Style.accountWizardCompactHeight

    Component.onCompleted: {
        height = heightForStep();
        if (controller.startLoginFlowAutomatically)
            Qt.callLater(controller.submitServerUrl);
    }

    onClosing: {
        if (!controllerFinished)
            controller.cancel();
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: window.controller.cancel()
    }

    Connections {
        target: window.controller

        function onFinished(result) {
            window.controllerFinished = true;
            window.close();
        }
        function onAdvancedOptionsRequested() {
            window.centre(advancedOptionsDialog);
            advancedOptionsDialog.open();
        }
        function onProxySettingsRequested() {
            window.centre(proxySettingsDialog);
            proxySettingsDialog.open();
        }
        function onClientCertificateDialogRequested() {
            window.centre(clientCertificateDialog);
            clientCertificateDialog.open();
        }
        function onSecureConnectionFailed(host, retryHttpOnly) {
            secureConnectionDialog.host = host;
            secureConnectionDialog.retryHttpOnly = retryHttpOnly;
            window.centre(secureConnectionDialog);
            secureConnectionDialog.open();
        }
        function onCurrentStepChanged() {
            window.height = window.heightForStep();
        }
    }

    WizardDialogFrame {
        anchors.fill: parent

        Loader {
            id: pageLoader
            anchors.fill: parent
            // A focus scope: the page's field with focus gets the keyboard only through it.
            focus: true
            sourceComponent: window.onBrowserStep ? browserPage : window.onBasicStep ? basicPage
                : window.onSyncOptionsStep ? syncOptionsPage : serverPage
        }

        footer: [
            BrowserAuthFooter {
                visible: window.onBrowserStep
                controller: window.controller
            },
            WizardButton {
                objectName: "backButton"
                visible: !window.onServerStep && !window.onBrowserStep
                Layout.fillWidth: window.onBasicStep || window.onSyncOptionsStep
                Layout.preferredWidth: 1
                text: window.onSyncOptionsStep ? qsTr("Cancel") : qsTr("Back")
                enabled: !window.controller.busy
                onClicked: window.onSyncOptionsStep ? window.controller.cancel() : window.controller.goBack()
            },
            WizardButton {
                visible: window.onSyncOptionsStep
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("Set up later")
                enabled: !window.controller.busy
                onClicked: window.controller.skipFolderConfiguration()
            },
            WizardButton {
                visible: window.onSyncOptionsStep && window.controller.hasAdvancedOptions
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("Advanced")
                enabled: !window.controller.busy
                onClicked: window.controller.openAdvancedOptions()
            },
            WizardButton {
                visible: window.onServerStep
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("Sign up")
                textSuffix: "\u2197"
                enabled: !window.controller.busy
                onClicked: window.controller.openSignup()
            },
            WizardButton {
                visible: window.onServerStep
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("Self-host")
                textSuffix: "\u2197"
                enabled: !window.controller.busy
                onClicked: window.controller.openSelfHostedServerGuide()
            },
            WizardButton {
                visible: window.onServerStep && window.controller.proxySettingsAvailable
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                flat: true
                text: qsTr("Proxy settings")
                enabled: !window.controller.busy
                onClicked: window.controller.openProxySettings()
            },
            Item {
                visible: !window.onServerStep && !window.onBrowserStep && !window.onBasicStep && !window.onSyncOptionsStep
                Layout.fillWidth: true
            },
            WizardButton {
                objectName: "primaryButton"
                visible: !window.onServerStep && !window.onBrowserStep
                Layout.fillWidth: window.onBasicStep || window.onSyncOptionsStep
                Layout.preferredWidth: 1
                primary: true
                text: window.onBasicStep ? qsTr("Connect") : window.onSyncOptionsStep ? qsTr("Done") : qsTr("Log in")
                enabled: !window.controller.busy && (!window.onSyncOptionsStep || window.controller.canFinish)
                         && (!window.onBasicStep || window.controller.basicAuthValid)
                onClicked: window.onBasicStep ? window.controller.submitBasicAuth()
                         : window.onSyncOptionsStep ? window.controller.finish() : window.controller.submitServerUrl()
            }
        ]
    }

    Component {
        id: serverPage
        ServerPage { controller: window.controller }
    }
    Component {
        id: browserPage
        BrowserAuthPage { controller: window.controller }
    }
    Component {
        id: basicPage
        BasicAuthPage { controller: window.controller }
    }
    Component {
        id: syncOptionsPage
        SyncOptionsPage { controller: window.controller }
    }

    AdvancedOptionsDialog {
        id: advancedOptionsDialog
        controller: window.controller
    }
    ProxySettingsDialog {
        id: proxySettingsDialog
        controller: window.controller
    }
    ClientCertificateDialog {
        id: clientCertificateDialog
        controller: window.controller
    }

    Dialog {
        id: secureConnectionDialog

        property string host: ""
        property bool retryHttpOnly: false

        modal: true
        width: 420
        padding: 24
        header: null
        footer: null

        background: Rectangle {
            radius: Style.wizardDialogRadius
            color: Style.wizardWindowBackground
            border.width: 1
            border.color: Style.wizardRowBorder
        }

        contentItem: ColumnLayout {
            spacing: 12
            // A popup takes no accessible name of its own here: its content carries the dialog's.
            Accessible.role: Accessible.Dialog
            Accessible.name: qsTr("Secure connection failed")

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: qsTr("Connect to %1?").arg(secureConnectionDialog.host)
                font.bold: true
                font.pixelSize: Style.baseFontPixelSize + 4
                wrapMode: Text.WordWrap
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: secureConnectionDialog.retryHttpOnly
                    ? qsTr("The secure connection failed. You can retry without encryption, or add a client certificate and try again.")
                    : qsTr("The secure connection failed. You can add a client certificate and try again.")
                wrapMode: Text.WordWrap
            }
            ColumnLayout {
                id: secureButtons
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                readonly property real buttonWidth: Math.max(cancelSecure.implicitWidth, withoutTls.implicitWidth, useCertificate.implicitWidth)

                WizardButton {
                    id: cancelSecure
                    objectName: "secureCancelButton"
                    Layout.preferredWidth: secureButtons.buttonWidth
                    primary: true
                    text: qsTr("Cancel")
                    onClicked: secureConnectionDialog.close()
                }
                WizardButton {
                    id: withoutTls
                    objectName: "secureWithoutTlsButton"
                    Layout.preferredWidth: secureButtons.buttonWidth
                    visible: secureConnectionDialog.retryHttpOnly
                    text: qsTr("Connect without TLS")
                    onClicked: {
                        secureConnectionDialog.close();
                        window.controller.retrySecureConnectionWithoutTls();
                    }
                }
                WizardButton {
                    id: useCertificate
                    objectName: "secureCertificateButton"
                    Layout.preferredWidth: secureButtons.buttonWidth
                    text: qsTr("Use client certificate")
                    onClicked: {
                        secureConnectionDialog.close();
                        window.controller.useClientCertificateForSecureConnection();
                    }
                }
            }
        }
    }
}
