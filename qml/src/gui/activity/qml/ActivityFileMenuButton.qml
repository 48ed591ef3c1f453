import QtQuick
import QtQuick.Controls

// The button that opens a row's file menu.
Button {
    id: root

    property string openablePath: ""
    property bool serverHasIntegration: false

    flat: true
    text: "⋯"
    ToolTip.visible: hovered
    ToolTip.text: qsTr("Open file details")
    Accessible.name: qsTr("Open file details")

    onClicked: fileMenu.popup()

    ActivityFileMenu {
        id: fileMenu
        openablePath: root.openablePath
        serverHasIntegration: root.serverHasIntegration
    }
}
