import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import com.holvane.desktopclient 1.0
import Style

// Shown while a file is made ready for local editing; the tray removes it when the file opens or
// the attempt fails.
ApplicationWindow {
    id: root
    objectName: "editFileLocallyLoadingDialog"

    property string fileName: ""

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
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

        EnforcedPlainTextLabel {
            objectName: "fileNameLabel"
            Layout.fillWidth: true
            visible: root.fileName !== ""
            text: root.fileName
            font.bold: true
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignHCenter
        }

        Label {
            objectName: "messageLabel"
            Layout.fillWidth: true
            text: qsTr("Opening file for local editing")
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
