import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import Style
import com.holvane.desktopclient 1.0

import "../../tray"

// One account's activity list in a window of its own: the account header, the sync status and
// the sorted rows with their actions.
ApplicationWindow {
    id: root

    property var account: null
    property var activityUser: null
    property var activityModel: null
    property var syncStatusModel: null

    readonly property string headline: qsTr("Activities")
    readonly property alias activityList: activityList

    title: headline
    width: 680
    height: 700
    minimumWidth: 400
    minimumHeight: 300

    function resetView() {
        activityList.positionAtTop();
        newActivitiesButton.dismiss();
    }

    function openLocalFile(path) {
        Qt.openUrlExternally("file://" + path);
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
            Layout.margins: Style.standardSpacing
            spacing: Style.standardSpacing

            Image {
                Layout.preferredWidth: Style.trayListItemIconSize
                Layout.preferredHeight: Style.trayListItemIconSize
                source: root.account && root.account.avatar ? root.account.avatar : ""
                sourceSize.width: Style.trayListItemIconSize
                sourceSize.height: Style.trayListItemIconSize
                fillMode: Image.PreserveAspectFit
                visible: source !== ""
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                Label {
                    Layout.fillWidth: true
                    text: root.headline
                    font.bold: true
                    font.pixelSize: Style.baseFontPixelSize + 4
                    elide: Text.ElideRight
                }

                Label {
                    objectName: "accountName"
                    Layout.fillWidth: true
                    text: root.account && root.account.name ? root.account.name : ""
                    elide: Text.ElideRight
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: palette.mid
        }

        SyncStatus {
            Layout.fillWidth: true
            activityUser: root.activityUser
            activityModel: root.activityModel
            syncStatusModel: root.syncStatusModel
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: palette.mid
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ActivityList {
                id: activityList
                objectName: "activityList"
                anchors.fill: parent
                model: root.activityModel

                onOpenFile: path => root.openLocalFile(path)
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
