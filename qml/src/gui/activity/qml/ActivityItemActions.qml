import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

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
            required property var modelData
            readonly property bool isReply: modelData.verb === "REPLY"

            objectName: "actionButton"

            visible: root.displayActions && !(isReply && root.messageSent !== "")
            text: modelData.label
            highlighted: modelData.primary
            palette.dark: Style.wizardPrimaryButtonBackground
            icon.source: modelData.imageSource ? modelData.imageSource + palette.buttonText : ""
            onClicked: isReply ? root.showReplyField() : root.triggerAction(modelData.actionIndex)
        }
    }

    Item {
        Layout.fillWidth: true
    }
}
