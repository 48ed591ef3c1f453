import QtQuick
import QtQuick.Controls

import Style

// The wizard's text field: the field colour, a frame that turns blue while it has focus.
HVContextMenuTextField {
    id: root

    implicitHeight: Style.standardPrimaryButtonHeight
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    font.pixelSize: Style.baseFontPixelSize + 3
    selectionColor: Style.hvBlue
    selectedTextColor: "white"

    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText

    background: Rectangle {
        radius: 8
        color: Style.wizardFieldBackground
        border.width: 1
        border.color: root.activeFocus ? Style.hvBlue : Style.wizardFieldBorder
    }
}
