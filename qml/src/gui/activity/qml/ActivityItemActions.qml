import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

import "../../tray"

// The action buttons of one activity row; a "REPLY" action opens the row's reply field.
RowLayout {
    id: root

    property var linksForActionButtons: []
    property var linksContextMenu: []
    property bool displayActions: true
    property string objectType: ""
    property string messageSent: ""
    readonly property bool childHovered: {
        for (let i = 0; i < repeater.count; ++i) {
            const item = repeater.itemAt(i);
            if (item && item.hovered)
                return true;
        }
        return false;
    }

    signal triggerAction(int actionIndex)
    signal showReplyField()

    spacing: Style.smallSpacing

    Repeater {
        id: repeater
        model: root.linksForActionButtons

        Button {
            id: actionButton

            required property var modelData
            readonly property bool isReply: modelData.verb === "REPLY"

            objectName: "actionButton"

            visible: root.displayActions && !(isReply && root.messageSent !== "")
            text: modelData.label
            highlighted: modelData.primary
            palette.dark: Style.wizardPrimaryButtonBackground
            icon.source: modelData.imageSource ? modelData.imageSource + palette.buttonText : ""
            onClicked: isReply ? root.showReplyField() : root.triggerAction(modelData.actionIndex)

            // The label comes from the server: plain text, where the style's own content would
            // read markup (and images) in it.
            contentItem: RowLayout {
                spacing: actionButton.spacing

                Image {
                    Layout.alignment: Qt.AlignVCenter
                    visible: source.toString() !== ""
                    source: actionButton.icon.source
                    sourceSize.width: actionButton.icon.width
                    sourceSize.height: actionButton.icon.height
                    fillMode: Image.PreserveAspectFit
                }

                EnforcedPlainTextLabel {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: actionButton.text
                    font: actionButton.font
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    color: actionButton.highlighted ? actionButton.palette.brightText : actionButton.palette.buttonText
                }
            }
        }
    }

    Item {
        Layout.fillWidth: true
    }
}
