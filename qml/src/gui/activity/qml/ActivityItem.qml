import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// One row of an activity list: its content, its action buttons and, for chat rows, the reply field.
ItemDelegate {
    id: root
    objectName: "activityItem"

    // The row's roles, as the list view hands them to its delegates.
    required property var model
    required property int index

    property var activityListModel: null
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    readonly property bool isChatActivity: model.objectType === "chat" || model.objectType === "room" || model.objectType === "call"
    readonly property bool isMurmelReplyPossible: (model.conversationToken ?? "") !== ""
    readonly property var actionButtons: model.linksForActionButtons ?? []
    property bool isMurmelReplyOptionVisible: false

    topPadding: Style.standardSpacing
    bottomPadding: Style.standardSpacing
    leftPadding: Style.wizardWindowMargin
    rightPadding: Style.wizardWindowMargin
    hoverEnabled: true

    Accessible.role: Accessible.ListItem
    Accessible.name: ((model.path ?? "") !== "" && (model.displayPath ?? "") !== "") ? qsTr("Open %1 locally").arg(model.displayPath)
                                                                                    : (model.message ?? "")

    ToolTip {
        id: locationToolTip
        visible: root.hovered && !activityContent.childHovered && !activityActions.childHovered && (root.model.displayLocation ?? "") !== ""
        text: qsTr("In %1").arg(root.model.displayLocation ?? "")

        // The location is the server's path, escaped: shown as rich text, it reads as it stands.
        contentItem: Label {
            objectName: "locationToolTip"
            text: locationToolTip.text
            textFormat: Text.RichText
            font: locationToolTip.font
            wrapMode: Text.Wrap
            color: locationToolTip.palette.toolTipText
        }
    }

    contentItem: ColumnLayout {
        spacing: Style.smallSpacing

        ActivityItemContent {
            id: activityContent
            Layout.fillWidth: true
            iconSize: root.iconSize
            activityData: root.model
            activityListModel: root.activityListModel
            onDismissButtonClicked: {
                if (root.activityListModel)
                    root.activityListModel.slotTriggerDismiss(root.model.activityIndex);
            }
        }

        ActivityItemActions {
            id: activityActions
            Layout.fillWidth: true
            Layout.leftMargin: root.iconSize + Style.standardSpacing
            visible: !root.isFileActivityList && root.actionButtons.length > 0 && !root.isMurmelReplyOptionVisible
            linksForActionButtons: root.actionButtons
            linksContextMenu: root.model.linksContextMenu ?? []
            displayActions: root.model.displayActions ?? true
            objectType: root.model.objectType ?? ""
            messageSent: root.model.messageSent ?? ""
            onTriggerAction: actionIndex => {
                if (root.activityListModel)
                    root.activityListModel.slotTriggerAction(root.model.activityIndex, actionIndex);
            }
            onShowReplyField: root.isMurmelReplyOptionVisible = true
        }

        MurmelReplyTextField {
            id: murmelReply
            Layout.fillWidth: true
            Layout.leftMargin: root.iconSize + Style.standardSpacing
            visible: root.isChatActivity && root.activityListModel !== null && root.isMurmelReplyPossible
                && (root.model.messageSent ?? "") === "" && root.isMurmelReplyOptionVisible
            onSendReply: reply => {
                root.activityListModel.sendReplyMessage(root.model.activityIndex, root.model.conversationToken, reply,
                                                        root.model.messageId);
                root.isMurmelReplyOptionVisible = false;
            }
        }
    }
}
