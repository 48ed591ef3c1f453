import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.holvane.desktopclient 1.0
import "../../tray"

// How the new account syncs: the account header, the sync modes and the local folder.
Item {
    id: root

    required property var controller

    readonly property string serverLabel: {
        if (controller.serverDisplayName !== "")
            return controller.serverDisplayName;
        return controller.serverUrl.replace(/^https?:\/\//, "").replace(/\/$/, "");
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 40
        anchors.bottomMargin: 16
        spacing: 8

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 80
            implicitHeight: 80

            Rectangle {
                anchors.fill: parent
                radius: 40
                color: Style.wizardAvatarPlaceholder
                visible: avatar.status !== Image.Ready

                Label {
                    anchors.centerIn: parent
                    text: root.controller.userDisplayName.charAt(0).toUpperCase()
                    font.pixelSize: 32
                    font.bold: true
                    color: Style.wizardPrimaryText
                }
            }
            Image {
                id: avatar
                anchors.fill: parent
                source: root.controller.avatarUrl
                fillMode: Image.PreserveAspectCrop
                cache: false
                visible: status === Image.Ready
            }
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.controller.userDisplayName
            font.bold: true
            font.pixelSize: Style.wizardBodyFontPixelSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: root.serverLabel
            color: Style.wizardSecondaryText
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
        }

        OptionRow {
            Layout.fillWidth: true
            visible: root.controller.canUseVirtualFiles
            title: root.controller.isUsingFileProvider ? qsTr("File Provider") : qsTr("Virtual files")
            description: qsTr("Download files on-demand")
            selected: root.controller.syncMode === AccountWizardController.VirtualFiles
            onClicked: root.controller.setSyncMode(AccountWizardController.VirtualFiles)
        }
        OptionRow {
            objectName: "syncEverythingRow"
            Layout.fillWidth: true
            enabled: root.controller.canUseClassicSync
            title: qsTr("Synchronize everything")
            description: root.controller.syncEverythingDescription
            selected: root.controller.syncMode === AccountWizardController.SyncEverything
            onClicked: root.controller.setSyncMode(AccountWizardController.SyncEverything)
        }
        OptionRow {
            Layout.fillWidth: true
            enabled: root.controller.canUseClassicSync
            title: qsTr("Choose what to sync")
            selected: root.controller.syncMode === AccountWizardController.SelectiveSync
            onClicked: root.controller.openSelectiveSync()
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: root.controller.localSyncFolderRequired
            spacing: 6

            Label {
                text: qsTr("Local sync folder")
                font.bold: true
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: Style.standardPrimaryButtonHeight
                    radius: 8
                    color: Style.wizardFieldBackground
                    border.width: 1
                    border.color: root.controller.localSyncFolderError !== "" ? Style.wizardErrorBorder : Style.wizardFieldBorder

                    Label {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        verticalAlignment: Text.AlignVCenter
                        text: root.controller.localSyncFolderDisplay
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                    }
                }
                WizardButton {
                    implicitWidth: 96
                    implicitHeight: Style.standardPrimaryButtonHeight
                    text: qsTr("Choose")
                    onClicked: root.controller.chooseLocalSyncFolder()
                }
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                visible: text !== ""
                text: root.controller.localSyncFolderFreeSpace
                color: Style.wizardSecondaryText
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                visible: text !== ""
                text: root.controller.localSyncFolderError
                color: Style.wizardErrorText
                wrapMode: Text.WordWrap
                maximumLineCount: 2
            }
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            visible: root.controller.errorText !== ""
            text: root.controller.errorText
            color: Style.wizardErrorText
            wrapMode: Text.WordWrap
        }

        Item { Layout.fillHeight: true }
    }
}
