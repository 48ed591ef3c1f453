import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The browser re-login window: the explanation, the login flow's status and the user's choices.
// Everything it shows and does comes from the context property "controller".
ApplicationWindow {
    id: window

    title: qsTr("Log in again")
    width: 480
    height: 260
    minimumWidth: 360
    minimumHeight: 200
    flags: Qt.Dialog

    onActiveChanged: if (active) controller.pollNow()
    onClosing: if (controller.running) controller.cancel()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Label {
            Layout.fillWidth: true
            text: controller.infoText
            wrapMode: Text.WordWrap
        }

        Label {
            Layout.fillWidth: true
            text: controller.statusText
            wrapMode: Text.WordWrap
        }

        Label {
            Layout.fillWidth: true
            visible: controller.errorText !== ""
            text: controller.errorText
            color: "#c0392b"
            wrapMode: Text.WordWrap
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Button {
                text: qsTr("Copy link")
                onClicked: controller.copyLink()
            }
            Button {
                text: qsTr("Cancel")
                onClicked: controller.cancel()
            }
        }
    }
}
