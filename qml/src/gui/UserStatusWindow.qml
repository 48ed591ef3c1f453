import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.holvane.desktopclient 1.0
import com.holvane.desktopclient 1.0 as Client
import Style
import "tray"
import "wizard/qml"

// The user status of one account: online status, status message with its emoji, and when the
// message clears itself.
WizardStyledWindow {
    id: root
    objectName: "userStatusWindow"

    property int userIndex: -1
    readonly property alias userStatusModel: userStatusModel
    readonly property bool loaded: userStatusModel.userStatusLoaded

    title: qsTr("Online status")
    width: 560
    height: 700
    minimumWidth: 520
    minimumHeight: 560

    UserStatusSelectorModel {
        id: userStatusModel
        finishOnOnlineStatusSet: false
        onFinished: root.close()
    }

    Binding {
        target: userStatusModel
        property: "userIndex"
        value: root.userIndex
        when: root.userIndex >= 0
        restoreMode: Binding.RestoreNone
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    Popup {
        id: emojiPopup
        objectName: "emojiPopup"
        width: 420
        height: 360
        x: Math.round((root.width - width) / 2)
        y: Math.round((root.height - height) / 2)
        modal: true
        focus: true
        padding: 8

        background: Rectangle {
            radius: Style.wizardDialogRadius
            color: Style.wizardWindowBackground
            border.width: 1
            border.color: Style.wizardRowBorder
        }

        EmojiPicker {
            id: emojiPicker
            objectName: "emojiPicker"
            anchors.fill: parent
            showSearch: true
            rows: 10
            onChosen: emoji => {
                if (root.loaded) {
                    userStatusModel.userStatusEmoji = emoji;
                }
                emojiPopup.close();
            }
        }
    }

    ScrollView {
        id: scrollView
        anchors.fill: parent
        anchors.bottomMargin: footer.height
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            id: content
            width: scrollView.availableWidth - 2 * Style.wizardWindowMargin
            x: Style.wizardWindowMargin
            spacing: Style.wizardSectionSpacing

            Item {
                Layout.preferredHeight: Style.wizardWindowMargin - Style.wizardSectionSpacing
            }

            Label {
                text: qsTr("Online status")
                font.pixelSize: Style.baseFontPixelSize + 5
                font.bold: true
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6

                UserStatusWindowStatusRow {
                    objectName: "onlineStatusRow"
                    Layout.fillWidth: true
                    enabled: root.loaded
                    text: qsTr("Online")
                    iconSource: userStatusModel.onlineIcon
                    selected: userStatusModel.onlineStatus === Client.userStatus.Online
                    onClicked: root.chooseOnlineStatus(Client.userStatus.Online)
                }
                UserStatusWindowStatusRow {
                    objectName: "awayStatusRow"
                    Layout.fillWidth: true
                    enabled: root.loaded
                    text: qsTr("Away")
                    iconSource: userStatusModel.awayIcon
                    selected: userStatusModel.onlineStatus === Client.userStatus.Away
                    onClicked: root.chooseOnlineStatus(Client.userStatus.Away)
                }
                UserStatusWindowStatusRow {
                    objectName: "busyStatusRow"
                    Layout.fillWidth: true
                    visible: userStatusModel.busyStatusSupported
                    enabled: root.loaded
                    text: qsTr("Busy")
                    iconSource: userStatusModel.busyIcon
                    selected: userStatusModel.onlineStatus === Client.userStatus.Busy
                    onClicked: root.chooseOnlineStatus(Client.userStatus.Busy)
                }
                UserStatusWindowStatusRow {
                    objectName: "dndStatusRow"
                    Layout.fillWidth: true
                    enabled: root.loaded
                    text: qsTr("Do not disturb")
                    secondaryText: qsTr("Mute all notifications")
                    iconSource: userStatusModel.dndIcon
                    selected: userStatusModel.onlineStatus === Client.userStatus.DoNotDisturb
                    onClicked: root.chooseOnlineStatus(Client.userStatus.DoNotDisturb)
                }
                UserStatusWindowStatusRow {
                    objectName: "invisibleStatusRow"
                    Layout.fillWidth: true
                    enabled: root.loaded
                    text: qsTr("Invisible")
                    secondaryText: qsTr("Appear offline")
                    iconSource: userStatusModel.invisibleIcon
                    selected: userStatusModel.onlineStatus === Client.userStatus.Invisible
                              || userStatusModel.onlineStatus === Client.userStatus.Offline
                    onClicked: root.chooseOnlineStatus(Client.userStatus.Invisible)
                }
            }

            Label {
                Layout.topMargin: 6
                text: qsTr("Status message")
                font.pixelSize: Style.baseFontPixelSize + 5
                font.bold: true
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                enabled: root.loaded

                Button {
                    id: emojiButton
                    objectName: "emojiButton"
                    Layout.preferredWidth: Style.standardPrimaryButtonHeight
                    Layout.preferredHeight: Style.standardPrimaryButtonHeight
                    padding: 0
                    Accessible.name: qsTr("Choose an emoji")

                    contentItem: EnforcedPlainTextLabel {
                        text: userStatusModel.userStatusEmoji === "" ? "😀" : userStatusModel.userStatusEmoji
                        opacity: userStatusModel.userStatusEmoji === "" ? 0.7 : 1
                        font.pixelSize: Style.baseFontPixelSize + 6
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 8
                        color: emojiButton.down ? Style.wizardSecondaryButtonPressed : Style.wizardFieldBackground
                        border.width: 1
                        border.color: emojiPopup.opened ? Style.hvBlue : Style.wizardFieldBorder
                    }

                    onClicked: emojiPopup.open()
                }

                WizardTextField {
                    id: messageField
                    objectName: "statusMessageField"
                    Layout.fillWidth: true
                    placeholderText: qsTr("What is your status?")
                    text: userStatusModel.userStatusMessage
                    onEditingFinished: userStatusModel.userStatusMessage = text
                }
            }

            Connections {
                target: userStatusModel
                function onUserStatusChanged() {
                    if (!(messageField.activeFocus && root.loaded)) {
                        messageField.text = userStatusModel.userStatusMessage;
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                visible: presetsRepeater.count > 0

                Repeater {
                    id: presetsRepeater
                    model: userStatusModel.predefinedStatuses

                    delegate: UserStatusWindowPredefinedStatusRow {
                        required property var modelData

                        objectName: "predefinedStatusRow"
                        Layout.fillWidth: true
                        enabled: root.loaded
                        emoji: modelData.icon
                        message: modelData.message
                        clearAtText: userStatusModel.clearAtReadable(modelData)
                        selected: userStatusModel.userStatusMessage === modelData.message
                                  && userStatusModel.userStatusEmoji === modelData.icon
                        onClicked: {
                            userStatusModel.setPredefinedStatus(modelData);
                            messageField.text = userStatusModel.userStatusMessage;
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 6
                spacing: 12
                enabled: root.loaded

                Label {
                    text: qsTr("Clear status after")
                    font.pixelSize: Style.baseFontPixelSize + 2
                }

                ComboBox {
                    id: clearAtCombo
                    objectName: "clearAtComboBox"
                    Layout.fillWidth: true
                    model: userStatusModel.clearStageTypes
                    textRole: "display"
                    valueRole: "clearStageType"
                    displayText: userStatusModel.clearAtDisplayString
                    onActivated: userStatusModel.setClearAt(currentValue)
                }
            }

            Rectangle {
                objectName: "errorBox"
                Layout.fillWidth: true
                Layout.preferredHeight: errorLabel.implicitHeight + 20
                visible: userStatusModel.errorMessage !== ""
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Style.wizardErrorBorder

                EnforcedPlainTextLabel {
                    id: errorLabel
                    anchors.fill: parent
                    anchors.margins: 10
                    text: userStatusModel.errorMessage
                    color: Style.wizardErrorText
                    wrapMode: Text.WordWrap
                    verticalAlignment: Text.AlignVCenter
                }
            }

            Item {
                Layout.preferredHeight: Style.wizardSectionSpacing
            }
        }
    }

    Rectangle {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: footerRow.implicitHeight + 2 * Style.wizardSectionSpacing + 8
        color: Style.wizardWindowBackground

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 1
            color: Style.wizardRowBorder
        }

        RowLayout {
            id: footerRow
            anchors.fill: parent
            anchors.leftMargin: Style.wizardWindowMargin
            anchors.rightMargin: Style.wizardWindowMargin
            spacing: Style.wizardFooterSpacing
            enabled: root.loaded

            WizardButton {
                objectName: "clearStatusMessageButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("Clear status message")
                onClicked: userStatusModel.clearUserStatus()
            }

            WizardButton {
                objectName: "setStatusMessageButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                primary: true
                text: qsTr("Set status message")
                onClicked: root.setStatusMessage()
            }
        }
    }

    function chooseOnlineStatus(status) {
        if (root.loaded && userStatusModel.onlineStatus !== status) {
            userStatusModel.onlineStatus = status;
        }
    }

    function setStatusMessage() {
        if (!root.loaded) {
            return;
        }
        if (messageField.text !== userStatusModel.userStatusMessage) {
            userStatusModel.userStatusMessage = messageField.text;
        }
        userStatusModel.setUserStatus();
    }
}
