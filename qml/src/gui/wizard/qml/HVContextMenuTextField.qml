import QtQuick
import QtQuick.Controls

// A text field with selection by mouse and an edit context menu.
TextField {
    id: root

    selectByMouse: true

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => contextMenu.popup()
    }

    Menu {
        id: contextMenu

        MenuItem {
            text: qsTr("Undo")
            enabled: root.canUndo && !root.readOnly
            onTriggered: root.undo()
        }
        MenuItem {
            text: qsTr("Redo")
            enabled: root.canRedo && !root.readOnly
            onTriggered: root.redo()
        }
        MenuSeparator {}
        MenuItem {
            text: qsTr("Cut")
            enabled: root.selectedText !== "" && root.echoMode === TextInput.Normal && !root.readOnly
            onTriggered: root.cut()
        }
        MenuItem {
            text: qsTr("Copy")
            enabled: root.selectedText !== "" && root.echoMode === TextInput.Normal
            onTriggered: root.copy()
        }
        MenuItem {
            text: qsTr("Paste")
            enabled: root.canPaste && !root.readOnly
            onTriggered: root.paste()
        }
        MenuItem {
            text: qsTr("Delete")
            enabled: root.selectedText !== "" && !root.readOnly
            onTriggered: root.remove(root.selectionStart, root.selectionEnd)
        }
        MenuSeparator {}
        MenuItem {
            text: qsTr("Select All")
            enabled: root.text !== ""
            onTriggered: root.selectAll()
        }
    }
}
