import QtQuick
import QtQuick.Controls

import Style

// A footer button of the wizard: primary (filled, white text) or secondary (framed), with an
// optional suffix after the text and an optional icon beside it.
Button {
    id: root

    property bool primary: false
    property string iconSource: ""
    property bool iconBeforeText: false
    property string textSuffix: ""

    readonly property string fullText: textSuffix === "" ? text : text + " " + textSuffix
    readonly property color foreground: !enabled ? Style.wizardDisabledText
        : primary ? Style.wizardSelectedText : palette.buttonText

    implicitHeight: Style.wizardFooterButtonHeight
    leftPadding: 18
    rightPadding: 18
    font.pixelSize: Style.baseFontPixelSize + 3
    font.weight: Font.Medium

    Accessible.role: Accessible.Button
    Accessible.name: fullText

    contentItem: Item {
        // From the text's own width, not the row's: the label is narrowed to the button, so the
        // row's width would keep a button as narrow as it started.
        implicitWidth: textLabel.implicitWidth + (root.iconSource !== "" ? Style.smallIconSize + 6 : 0)
        implicitHeight: contentRow.implicitHeight

        Row {
            id: contentRow
            anchors.centerIn: parent
            spacing: 6
            layoutDirection: root.iconBeforeText ? Qt.LeftToRight : Qt.RightToLeft

            Image {
                visible: root.iconSource !== ""
                anchors.verticalCenter: parent.verticalCenter
                source: root.iconSource === "" ? "" : "image://svgimage-custom-color/" + root.iconSource + "/" + root.foreground
                sourceSize.width: Style.smallIconSize
                sourceSize.height: Style.smallIconSize
            }

            Label {
                id: textLabel
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.availableWidth - (root.iconSource !== "" ? Style.smallIconSize + 6 : 0))
                text: root.fullText
                font: root.font
                color: root.foreground
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    background: Rectangle {
        implicitWidth: 96
        radius: 8
        color: !root.enabled ? Style.wizardDisabledButtonBackground
            : root.primary ? (root.down ? Style.wizardPrimaryButtonPressed : Style.wizardPrimaryButtonBackground)
            : (root.down ? Style.wizardSecondaryButtonPressed : Style.wizardSecondaryButtonBackground)
        border.width: root.primary && root.enabled ? 0 : 1
        border.color: !root.enabled ? Style.wizardDisabledButtonBorder : Style.wizardSecondaryButtonBorder
    }

    HoverHandler {
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
