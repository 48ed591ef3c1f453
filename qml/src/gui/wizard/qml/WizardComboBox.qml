import QtQuick
import QtQuick.Controls

import Style

// The wizard's drop-down: framed like the text field, a caret that turns while the list is open,
// and a list of check items (the model's "isSelected" and "name" roles). With checkableRows false
// the rows are plain texts, as for a list of strings.
ComboBox {
    id: root

    property bool checkableRows: true

    implicitHeight: Style.standardPrimaryButtonHeight
    leftPadding: 12
    rightPadding: 40
    topPadding: 0
    bottomPadding: 0
    font.pixelSize: Style.baseFontPixelSize + 3
    textRole: checkableRows ? "name" : ""

    Accessible.role: Accessible.ComboBox
    Accessible.name: displayText

    contentItem: Label {
        text: root.displayText
        font: root.font
        color: root.enabled ? Style.wizardPrimaryText : Style.wizardDisabledText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    indicator: Image {
        objectName: "wizardComboBoxCaret"
        x: root.width - width - 12
        y: (root.height - height) / 2
        width: 16
        height: 16
        source: "image://svgimage-custom-color/caret-down.svg/" + Style.wizardPrimaryText
        sourceSize.width: 16
        sourceSize.height: 16
        opacity: root.enabled ? 1 : 0.45
        rotation: root.popup.visible ? 180 : 0

        Behavior on rotation {
            NumberAnimation {
                duration: 120
                easing.type: Easing.OutCubic
            }
        }
    }

    background: Rectangle {
        radius: 8
        color: Style.wizardFieldBackground
        border.width: 1
        border.color: root.activeFocus || root.popup.visible ? Style.hvBlue : Style.wizardFieldBorder
    }

    delegate: ItemDelegate {
        id: row
        objectName: "wizardComboBoxRow"

        required property int index
        required property var model

        readonly property bool current: root.currentIndex === index
        readonly property bool checkedRow: root.checkableRows && row.model.isSelected === true

        width: ListView.view ? ListView.view.width : root.width
        highlighted: root.highlightedIndex === index
        text: root.checkableRows ? row.model.name : row.model.modelData
        font: root.font

        Accessible.role: root.checkableRows ? Accessible.CheckBox : Accessible.ListItem
        Accessible.checkable: root.checkableRows
        Accessible.checked: row.checkedRow
        Accessible.name: text

        contentItem: Row {
            spacing: 8

            Label {
                visible: root.checkableRows
                width: 14
                anchors.verticalCenter: parent.verticalCenter
                text: row.checkedRow ? "\u2713" : ""
                font: root.font
                color: labelText.color
            }
            Label {
                id: labelText
                width: parent.width - (root.checkableRows ? 22 : 0)
                anchors.verticalCenter: parent.verticalCenter
                text: row.text
                font: root.font
                color: row.current ? Style.wizardSelectedText : Style.wizardPrimaryText
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
        }

        background: Rectangle {
            radius: 6
            color: row.current ? Style.hvBlue
                : row.highlighted ? Style.wizardSecondaryButtonBackground
                : "transparent"
        }
    }

    popup: Popup {
        y: root.height + 4
        width: root.width
        padding: 4
        implicitHeight: Math.min(contentItem.implicitHeight, 6 * Style.standardPrimaryButtonHeight) + topPadding + bottomPadding

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }

        background: Rectangle {
            radius: 8
            color: Style.wizardFieldBackground
            border.width: 1
            border.color: Style.wizardFieldBorder
        }
    }
}
