import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "tray"

// One predefined status of the user status window: its emoji, its message in bold and when it
// resets.
AbstractButton {
    id: root

    property string emoji: ""
    property string message: ""
    property string clearAtText: ""
    property bool selected: false

    // The width the texts want, not the row's content: the message's share of the row depends on
    // the row's width, which the layout derives from this.
    implicitWidth: leftPadding + rightPadding + emojiLabel.Layout.leftMargin + emojiLabel.Layout.preferredWidth
                   + messageLabel.implicitWidth + clearAtLabel.implicitWidth + clearAtLabel.Layout.rightMargin
                   + 2 * rowContent.spacing
    implicitHeight: 30
    hoverEnabled: true

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("%1, resets after %2").arg(message).arg(clearAtText)

    background: Rectangle {
        radius: 6
        color: root.selected ? Style.wizardSelectedBackground
            : root.hovered && root.enabled ? Style.wizardRowBackground : "transparent"
        border.width: root.selected ? 1 : 0
        border.color: Style.wizardSelectedBorder
    }

    contentItem: RowLayout {
        id: rowContent
        spacing: 8

        EnforcedPlainTextLabel {
            id: emojiLabel
            Layout.leftMargin: 8
            Layout.preferredWidth: 22
            text: root.emoji
            font.pixelSize: Style.baseFontPixelSize + 4
            horizontalAlignment: Text.AlignHCenter
            opacity: root.enabled ? 1 : 0.5
        }

        EnforcedPlainTextLabel {
            id: messageLabel
            text: root.message
            font.bold: true
            color: root.enabled ? Style.wizardPrimaryText : Style.wizardDisabledText
            elide: Text.ElideRight
            Layout.maximumWidth: root.width * 0.6
        }

        EnforcedPlainTextLabel {
            id: clearAtLabel
            Layout.fillWidth: true
            Layout.rightMargin: 8
            text: "- " + root.clearAtText
            color: root.enabled ? Style.wizardSecondaryText : Style.wizardDisabledText
            elide: Text.ElideRight
        }
    }
}
