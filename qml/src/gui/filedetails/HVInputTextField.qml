import QtQuick
import QtQuick.Controls

import com.holvane.desktopclient 1.0
import Style
import "../wizard/qml"

// A text field with an edit context menu and a submit button inside its right edge. The button
// is enabled while there is text and the input is valid; a click accepts the field as Return does.
HVContextMenuTextField {
    id: root

    readonly property color accentColor: Style.hvBlue
    readonly property color secondaryColor: palette.placeholderText
    readonly property alias submitButton: submitButton
    property bool validInput: true

    implicitHeight: Math.max(Style.murmelReplyTextFieldPreferredHeight, contentHeight)
    verticalAlignment: Qt.AlignVCenter
    rightPadding: submitButton.width

    Button {
        id: submitButton
        objectName: "submitButton"

        readonly property color iconColor: hovered && enabled && UserModel.currentUser
                                           ? UserModel.currentUser.accentColor
                                           : root.secondaryColor

        anchors.top: root.top
        anchors.right: root.right
        anchors.margins: 1

        width: height
        height: root.height

        flat: true
        background: null
        icon.source: "image://svgimage-custom-color/confirm.svg/" + root.secondaryColor
        icon.color: iconColor

        enabled: root.text !== "" && root.validInput
        onClicked: root.accepted()

        Accessible.name: qsTr("Submit")
    }
}
