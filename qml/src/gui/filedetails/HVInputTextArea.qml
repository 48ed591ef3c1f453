import QtQuick
import QtQuick.Controls

import com.holvane.desktopclient 1.0
import Style

// A wrapping text area with a submit button in its bottom right corner; a click ends the editing
// as losing the focus does.
TextArea {
    id: root

    readonly property color accentColor: palette.highlight
    readonly property color secondaryColor: palette.placeholderText
    readonly property alias submitButton: submitButton

    wrapMode: TextEdit.Wrap
    selectByMouse: true
    rightPadding: submitButton.width

    Button {
        id: submitButton
        objectName: "submitButton"

        readonly property color iconColor: hovered && enabled && UserModel.currentUser
                                           ? UserModel.currentUser.accentColor
                                           : root.secondaryColor

        anchors.bottom: root.bottom
        anchors.right: root.right
        anchors.margins: 1

        width: height
        height: root.height

        flat: true
        background: null
        icon.source: "image://svgimage-custom-color/confirm.svg/" + root.secondaryColor
        icon.color: iconColor

        enabled: root.text !== ""
        onClicked: root.editingFinished()

        Accessible.name: qsTr("Submit")
    }
}
