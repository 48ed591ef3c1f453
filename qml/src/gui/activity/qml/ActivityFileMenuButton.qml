import QtQuick
import QtQuick.Controls

import Style

// The button that opens a row's file menu.
Button {
    id: root
    objectName: "fileMenuButton"

    property string openablePath: ""
    property bool serverHasIntegration: false

    implicitWidth: Style.activityListButtonHeight
    implicitHeight: Style.activityListButtonHeight
    flat: true
    display: AbstractButton.IconOnly
    icon.source: "image://svgimage-custom-color/more.svg/" + palette.windowText
    icon.width: Style.smallIconSize
    icon.height: Style.smallIconSize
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
