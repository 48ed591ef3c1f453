import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import com.holvane.desktopclient 1.0
import Style

// Shown while the account looks for certificates on a USB token; the tray removes it when the
// search is over. It keeps the rest of the program waiting meanwhile.
ApplicationWindow {
    id: root
    objectName: "encryptionTokenDiscoveryDialog"

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    modality: Qt.ApplicationModal
    width: 320
    height: contentLayout.implicitHeight + 2 * Style.wizardWindowMargin
    color: "transparent"

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        root.x = Screen.width / 2 - root.width / 2;
        root.y = Screen.height / 2 - root.height / 2;
        root.show();
        root.raise();
        root.requestActivate();
    }

    background: Rectangle {
        radius: Style.trayWindowRadius
        color: palette.window
        border.width: Style.normalBorderWidth
        border.color: palette.mid
    }

    ColumnLayout {
        id: contentLayout

        anchors.fill: parent
        anchors.margins: Style.wizardWindowMargin
        spacing: Style.standardSpacing

        HVBusyIndicator {
            objectName: "busyIndicator"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            running: true
        }

        Label {
            objectName: "messageLabel"
            Layout.fillWidth: true
            text: qsTr("Discovering the certificates stored on your USB token")
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
