import QtQuick
import QtQuick.Controls

import com.holvane.desktopclient 1.0

// File details and, where the server offers them, file actions for a row's local file.
Menu {
    id: root

    property string openablePath: ""
    property bool serverHasIntegration: false

    MenuItem {
        text: qsTr("File details")
        onTriggered: Systray.presentShareViewInTray(root.openablePath)
    }

    MenuItem {
        text: qsTr("File actions")
        visible: root.serverHasIntegration
        height: visible ? implicitHeight : 0
        onTriggered: Systray.presentFileActionsViewInSystray(root.openablePath)
    }
}
