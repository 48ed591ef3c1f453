import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// One online status of the user status window: icon, name and an optional explanation; framed in
// the accent colour while selected.
AbstractButton {
    id: root

    property url iconSource
    property string secondaryText: ""
    property bool selected: false

    implicitHeight: 44
    hoverEnabled: true
    checkable: false

    Accessible.role: Accessible.RadioButton
    Accessible.name: secondaryText === "" ? text : text + ", " + secondaryText
    Accessible.checked: selected

    background: Rectangle {
        radius: 8
        color: !root.enabled ? Style.wizardRowDisabledBackground
            : root.selected ? Style.wizardSelectedBackground
            : root.hovered ? Style.wizardRowBackground : Style.wizardFieldBackground
        border.width: root.selected ? 2 : 1
        border.color: !root.enabled ? Style.wizardRowDisabledBorder
            : root.selected ? Style.wizardRadioAccent : Style.wizardRowBorder
    }

    contentItem: RowLayout {
        spacing: 10

        Image {
            Layout.leftMargin: 12
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            source: root.iconSource
            sourceSize.width: 18
            sourceSize.height: 18
            fillMode: Image.PreserveAspectFit
            opacity: root.enabled ? 1 : 0.5
        }

        Label {
            text: root.text
            font.pixelSize: Style.baseFontPixelSize + 2
            font.weight: root.selected ? Font.DemiBold : Font.Normal
            color: root.enabled ? Style.wizardPrimaryText : Style.wizardDisabledText
        }

        Label {
            Layout.fillWidth: true
            Layout.rightMargin: 12
            visible: root.secondaryText !== ""
            text: root.secondaryText
            color: root.enabled ? Style.wizardSecondaryText : Style.wizardDisabledText
            elide: Text.ElideRight
        }

        Item {
            Layout.fillWidth: true
            visible: root.secondaryText === ""
        }
    }
}
