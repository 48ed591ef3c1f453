import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import Style
import com.holvane.desktopclient 1.0

import "../.."
import "../../tray"

// One account's activity list in a window of its own: the account header, the sync status and
// the sorted rows with their actions.
WizardStyledWindow {
    id: root
    objectName: "activitiesWindow"

    property var account: null
    property var activityUser: null
    property var activityModel: null
    property var syncStatusModel: null

    readonly property string headline: qsTr("Activities")
    readonly property alias activityList: activityList

    title: ""
    width: 680
    height: 700
    minimumWidth: 520
    minimumHeight: 420

    function resetView() {
        activityList.positionAtTop();
        newActivitiesButton.dismiss();
    }

    Component.onCompleted: resetView()
    onVisibleChanged: if (visible) resetView()
    onActiveChanged: if (active) resetView()

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    Connections {
        target: root.activityModel
        function onInteractiveActivityReceived() {
            if (!activityList.atBeginning)
                newActivitiesButton.show();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "accountHeader"
            Layout.fillWidth: true
            Layout.leftMargin: Style.wizardWindowMargin
            Layout.rightMargin: Style.wizardWindowMargin
            Layout.topMargin: Style.wizardWindowMargin
            Layout.bottomMargin: Style.wizardSectionSpacing
            spacing: Style.wizardSectionSpacing

            // The account's avatar, or its initial on a plain disc while it has none.
            Rectangle {
                readonly property string avatar: root.account && root.account.avatar ? root.account.avatar : ""
                readonly property string name: root.account && root.account.name ? root.account.name : ""

                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                radius: width / 2
                color: root.account && root.account.accentColor && root.account.accentColor.valid ? root.account.accentColor
                                                                                                 : Style.wizardAvatarPlaceholder
                clip: true

                Label {
                    anchors.centerIn: parent
                    visible: avatarImage.status !== Image.Ready
                    text: parent.name !== "" ? parent.name.charAt(0).toUpperCase() : ""
                    color: Style.wizardSelectedText
                    font.pixelSize: 20
                    font.bold: true
                }

                Image {
                    id: avatarImage
                    anchors.fill: parent
                    source: parent.avatar
                    sourceSize.width: 88
                    sourceSize.height: 88
                    fillMode: Image.PreserveAspectCrop
                    visible: status === Image.Ready
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: "headline"
                    Layout.fillWidth: true
                    text: root.headline
                    font.bold: true
                    font.pixelSize: Style.baseFontPixelSize + 8
                    elide: Text.ElideRight
                }

                EnforcedPlainTextLabel {
                    objectName: "accountName"
                    Layout.fillWidth: true
                    text: root.account && root.account.name ? root.account.name : ""
                    color: Style.wizardSecondaryText
                    elide: Text.ElideRight
                }
            }

            EnforcedPlainTextLabel {
                objectName: "accountServer"
                Layout.maximumWidth: root.width / 3
                text: root.account && root.account.server ? root.account.server : ""
                color: Style.wizardSecondaryText
                elide: Text.ElideMiddle
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Style.wizardRowBorder
        }

        SyncStatus {
            id: syncStatus
            Layout.fillWidth: true
            Layout.leftMargin: Style.wizardWindowMargin
            Layout.rightMargin: Style.wizardWindowMargin - Style.standardSpacing
            activityUser: root.activityUser
            activityModel: root.activityModel
            syncStatusModel: root.syncStatusModel
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Style.wizardRowBorder
            visible: syncStatus.visible
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ActivityList {
                id: activityList
                objectName: "activityList"
                anchors.fill: parent
                model: root.activityModel

                onOpenFile: path => Systray.openLocalFile(path)
                onActivityItemClicked: index => {
                    if (root.activityModel)
                        root.activityModel.slotTriggerDefaultAction(index);
                }
            }

            Button {
                id: newActivitiesButton
                objectName: "newActivitiesButton"

                function show() {
                    opacity = 1;
                    visible = true;
                    if (!hovered)
                        fadeTimer.restart();
                }

                function dismiss() {
                    fadeTimer.stop();
                    fadeOut.stop();
                    visible = false;
                }

                anchors.top: parent.top
                anchors.topMargin: Style.standardSpacing
                anchors.horizontalCenter: parent.horizontalCenter
                width: 150
                height: 40
                visible: false
                text: qsTr("New activities")
                icon.source: "image://svgimage-custom-color/chevron-up.svg/" + palette.buttonText

                onHoveredChanged: hovered ? fadeTimer.stop() : (visible && fadeTimer.restart())
                onClicked: {
                    activityList.scrollToTop();
                    dismiss();
                }

                Timer {
                    id: fadeTimer
                    interval: 5000
                    repeat: false
                    onTriggered: fadeOut.start()
                }

                NumberAnimation {
                    id: fadeOut
                    target: newActivitiesButton
                    property: "opacity"
                    to: 0
                    duration: 250
                    onFinished: newActivitiesButton.dismiss()
                }
            }
        }
    }
}
