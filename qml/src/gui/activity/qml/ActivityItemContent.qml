import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.holvane.desktopclient 1.0

import "../../tray"

// The picture, texts, time and row buttons of one activity row.
RowLayout {
    id: root

    property var activityData: ({})
    property var activityListModel: null
    property int iconSize: Style.trayListItemIconSize
    readonly property bool childHovered: fileMenuButton.hovered || dismissButton.hovered
    readonly property string rowType: activityData.type ?? ""
    readonly property var thumbnail: activityData.thumbnail
    readonly property bool hasThumbnail: thumbnail !== undefined && thumbnail !== null

    signal dismissButtonClicked()

    spacing: Style.standardSpacing

    Item {
        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.iconSize
        Layout.alignment: Qt.AlignVCenter

        // A file preview or the sender's avatar, with the row's icon small at its lower right; the
        // icon alone, full size, while the picture is not (or cannot be) loaded.
        readonly property bool pictureShown: root.hasThumbnail && thumbnailImage.status === Image.Ready && thumbnailImage.implicitWidth > 0

        Image {
            id: thumbnailImage
            objectName: "thumbnail"
            anchors.centerIn: parent
            width: root.hasThumbnail && root.thumbnail.isMimeTypeIcon ? parent.width * 0.8 : parent.width
            height: width
            visible: parent.pictureShown
            source: root.hasThumbnail ? root.thumbnail.source : ""
            sourceSize.width: 64
            sourceSize.height: 64
            fillMode: Image.PreserveAspectCrop
        }

        Image {
            id: activityIcon
            objectName: "activityIcon"
            readonly property int size: parent.pictureShown ? Math.round(root.iconSize / 2) : Math.round(root.iconSize * 0.8)
            anchors.right: parent.pictureShown ? parent.right : undefined
            anchors.bottom: parent.pictureShown ? parent.bottom : undefined
            anchors.centerIn: parent.pictureShown ? undefined : parent
            width: size
            height: size
            source: (root.activityData.icon ?? "") !== "" ? root.activityData.icon + "/" + palette.windowText : ""
            sourceSize.width: size
            sourceSize.height: size
            fillMode: Image.PreserveAspectFit
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        spacing: 2

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.smallSpacing

            EnforcedPlainTextLabel {
                objectName: "activityTitle"
                Layout.fillWidth: true
                // Wrapped text takes the width the row leaves, not its own natural width, and the
                // height of the lines it shows (its implicit height may still count the lines of a
                // narrower first layout).
                Layout.preferredWidth: 0
                Layout.preferredHeight: contentHeight
                Layout.alignment: Qt.AlignVCenter
                text: (root.rowType === "Activity" || root.rowType === "Notification") ? (root.activityData.subject ?? "")
                                                                                        : (root.activityData.message ?? "")
                color: root.activityData.activityTextTitleColor === "#808080" ? Style.wizardSecondaryText : palette.windowText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.bold: true
            }

            EnforcedPlainTextLabel {
                objectName: "activityTime"
                Layout.alignment: Qt.AlignVCenter
                text: root.activityData.dateTime ?? ""
                visible: text !== ""
                color: Style.wizardSecondaryText
                font.pixelSize: Style.baseFontPixelSize - 1
            }

            ActivityFileMenuButton {
                id: fileMenuButton
                Layout.alignment: Qt.AlignVCenter
                visible: root.activityData.showFileDetails === true
                openablePath: root.activityData.openablePath ?? ""
                serverHasIntegration: root.activityData.serverHasIntegration === true
            }

            Button {
                id: dismissButton
                objectName: "dismissButton"
                Layout.preferredWidth: Style.activityListButtonHeight
                Layout.preferredHeight: Style.activityListButtonHeight
                Layout.alignment: Qt.AlignVCenter
                visible: root.activityData.isDismissable === true
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/close.svg/" + palette.windowText
                icon.width: Style.smallIconSize
                icon.height: Style.smallIconSize
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Dismiss")
                Accessible.name: qsTr("Dismiss")
                onClicked: root.dismissButtonClicked()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: subtitle.text !== "" || messageSentLabel.text !== ""
            spacing: Style.smallSpacing

            EnforcedPlainTextLabel {
                id: subtitle
                objectName: "activitySubtitle"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.preferredHeight: contentHeight
                text: (root.rowType === "Sync" || root.rowType === "File") ? (root.activityData.subject ?? "")
                    : root.rowType === "Notification" ? (root.activityData.message ?? "") : ""
                color: Style.wizardSecondaryText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            EnforcedPlainTextLabel {
                id: messageSentLabel
                objectName: "messageSent"
                text: root.activityData.messageSent ?? ""
                visible: text !== ""
                color: Style.wizardSecondaryText
                font.italic: true
                elide: Text.ElideRight
            }
        }
    }
}
