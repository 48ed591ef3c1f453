import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.holvane.desktopclient 1.0

// The picture, texts, time and row buttons of one activity row.
RowLayout {
    id: root

    property var activityData: ({})
    property var activityListModel: null
    property int iconSize: Style.trayListItemIconSize
    readonly property bool childHovered: fileMenuButton.hovered || dismissButton.hovered

    signal dismissButtonClicked()

    spacing: Style.standardSpacing

    Item {
        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.iconSize
        Layout.alignment: Qt.AlignTop

        readonly property var thumbnail: root.activityData.thumbnail
        readonly property bool hasThumbnail: thumbnail !== undefined && thumbnail !== null

        Image {
            id: thumbnailImage
            anchors.centerIn: parent
            width: parent.hasThumbnail && parent.thumbnail.isMimeTypeIcon ? parent.width * 0.7 : parent.width
            height: width
            visible: parent.hasThumbnail
            source: parent.hasThumbnail ? parent.thumbnail.source : ""
            sourceSize.width: 64
            sourceSize.height: 64
            fillMode: Image.PreserveAspectCrop
        }

        Image {
            id: activityIcon
            readonly property int size: parent.hasThumbnail ? root.iconSize / 2 : root.iconSize
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            width: size
            height: size
            source: root.activityData.icon ? root.activityData.icon + "/" + palette.windowText : ""
            sourceSize.width: size
            sourceSize.height: size
            fillMode: Image.PreserveAspectFit
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Style.smallSpacing

        RowLayout {
            Layout.fillWidth: true

            Label {
                objectName: "activityTitle"
                Layout.fillWidth: true
                text: (root.activityData.type === "Activity" || root.activityData.type === "Notification")
                    ? (root.activityData.subject ?? "") : (root.activityData.message ?? "")
                color: root.activityData.activityTextTitleColor !== undefined ? root.activityData.activityTextTitleColor : palette.windowText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.bold: true
            }

            Label {
                text: root.activityData.dateTime !== undefined ? root.activityData.dateTime : ""
                color: palette.placeholderText
            }

            ActivityFileMenuButton {
                id: fileMenuButton
                visible: root.activityData.showFileDetails === true
                openablePath: root.activityData.openablePath !== undefined ? root.activityData.openablePath : ""
                serverHasIntegration: root.activityData.serverHasIntegration === true
            }

            Button {
                id: dismissButton
                objectName: "dismissButton"
                visible: root.activityData.isDismissable === true
                flat: true
                text: "✕"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Dismiss")
                Accessible.name: qsTr("Dismiss")
                onClicked: root.dismissButtonClicked()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: subtitle.text !== "" || messageSentLabel.text !== ""

            Label {
                id: subtitle
                Layout.fillWidth: true
                text: (root.activityData.type === "Sync" || root.activityData.type === "File") ? (root.activityData.subject ?? "")
                    : root.activityData.type === "Notification" ? (root.activityData.message ?? "") : ""
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            Label {
                id: messageSentLabel
                objectName: "messageSent"
                text: root.activityData.messageSent !== undefined ? root.activityData.messageSent : ""
                visible: text !== ""
                color: palette.placeholderText
                elide: Text.ElideRight
            }
        }
    }
}
