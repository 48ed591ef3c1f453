import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

import com.holvane.desktopclient 1.0
import Style
import "../tray"

// One share of the sharing page: who or what it goes to, and a button to create it (the link
// placeholders), copy its link (links) or open its settings page (everything else). Every change
// leaves as a signal, which the sharing page hands to the share model.
GridLayout {
    id: root

    signal createNewLinkShare
    signal deleteShare
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal toggleHideDownload(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal permissionModeChanged(int permissionMode)
    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds)
    signal setPassword(string password)
    signal setNote(string note)

    // Passed on to the open settings page.
    signal resetMenu
    signal resetPasswordField
    signal showPasswordSetError(string message)

    // The row's roles.
    required property var model

    property int iconSize: 32
    property var fileDetails: null
    property StackView rootStackView: null
    property bool backgroundsVisible: true
    property color accentColor: Style.hvBlue
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property bool isLinkShare: root.model.shareType === ShareModel.ShareTypeLink
    readonly property bool isPlaceholderLinkShare: root.model.shareType === ShareModel.ShareTypePlaceholderLink
    readonly property bool isSecureFileDropPlaceholderLinkShare: root.model.shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isInternalLinkShare: root.model.shareType === ShareModel.ShareTypeInternalLink

    readonly property string text: root.model.display ?? ""
    readonly property string iconUrl: root.model.iconUrl ?? ""
    readonly property string avatarUrl: root.model.avatarUrl ?? ""
    readonly property string link: root.model.link ?? ""

    property ShareDetailsPage detailsPage: null

    function openDetailsPage() {
        detailsPage = rootStackView.push(shareDetailsPageComponent, {}, StackView.PushTransition);
    }

    columns: 3
    rowSpacing: Style.standardSpacing / 2
    columnSpacing: Style.standardSpacing / 2

    onResetMenu: if (detailsPage) detailsPage.resetMenu()
    onResetPasswordField: if (detailsPage) detailsPage.resetPasswordField()
    onShowPasswordSetError: message => { if (detailsPage) detailsPage.showPasswordSetError(message); }

    // The recipient's avatar cut to a circle; below it, and in its place while there is none (or
    // the server sends a blank one), the share type's icon on a circle in the accent colour.
    Item {
        id: imageItem
        objectName: "shareImage"

        Layout.row: 0
        Layout.column: 0
        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.iconSize

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: root.accentColor

            Image {
                anchors.centerIn: parent
                width: parent.width / 2
                height: width
                fillMode: Image.PreserveAspectFit
                source: root.iconUrl !== "" ? root.iconUrl + "/white" : ""
                sourceSize.width: width
                sourceSize.height: height
            }
        }

        Image {
            id: avatarImage
            anchors.fill: parent
            fillMode: Image.PreserveAspectCrop
            source: root.avatarUrl
            sourceSize.width: root.iconSize * 2
            sourceSize.height: root.iconSize * 2
            visible: false
        }

        OpacityMask {
            anchors.fill: parent
            visible: root.avatarUrl !== "" && avatarImage.status === Image.Ready
            source: avatarImage
            maskSource: Rectangle {
                width: imageItem.width
                height: imageItem.height
                radius: width / 2
            }
        }
    }

    EnforcedPlainTextLabel {
        id: shareTypeLabel
        objectName: "shareText"

        Layout.row: 0
        Layout.column: 1
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter

        text: root.text
        elide: Text.ElideRight
    }

    RowLayout {
        Layout.row: 0
        Layout.column: 2
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        spacing: 0

        Button {
            id: createLinkButton
            objectName: "createLinkButton"

            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight

            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            visible: (root.isPlaceholderLinkShare || root.isSecureFileDropPlaceholderLinkShare) && root.canCreateLinkShares
            enabled: visible
            text: qsTr("Create a new share link")
            ToolTip.visible: hovered
            ToolTip.text: text
            onClicked: root.createNewLinkShare()
        }

        Button {
            id: copyLinkButton
            objectName: "copyLinkButton"

            property bool showCopied: false
            property real shownWidth: showCopied ? implicitWidth : Style.activityListButtonWidth

            Behavior on shownWidth {
                SmoothedAnimation {
                    duration: Style.shortAnimationDuration
                }
            }

            Layout.preferredWidth: shownWidth
            Layout.preferredHeight: Style.activityListButtonHeight

            flat: true
            display: showCopied ? AbstractButton.TextOnly : AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/copy.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            text: showCopied ? qsTr("Copied!") : qsTr("Copy share link")
            visible: root.isLinkShare || root.isInternalLinkShare
            enabled: visible && root.link !== ""
            onClicked: {
                clipboardHelper.text = root.link;
                clipboardHelper.selectAll();
                clipboardHelper.copy();
                clipboardHelper.clear();
                showCopied = true;
                copiedTimer.restart();
            }

            TextEdit {
                id: clipboardHelper
                visible: false
            }

            Timer {
                id: copiedTimer
                interval: Style.veryLongAnimationDuration
                onTriggered: copyLinkButton.showCopied = false
            }
        }

        Button {
            id: moreButton
            objectName: "moreButton"

            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight

            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            text: qsTr("Share options")
            visible: !root.isPlaceholderLinkShare && !root.isSecureFileDropPlaceholderLinkShare && !root.isInternalLinkShare
            enabled: visible && root.rootStackView !== null
            ToolTip.visible: hovered
            ToolTip.text: text
            onClicked: root.openDetailsPage()
        }
    }

    Component {
        id: shareDetailsPageComponent

        ShareDetailsPage {
            backgroundsVisible: root.backgroundsVisible
            accentColor: root.accentColor
            fileDetails: root.fileDetails
            shareModelData: root.model
            canCreateLinkShares: root.canCreateLinkShares
            serverAllowsResharing: root.serverAllowsResharing

            onCloseShareDetails: {
                root.detailsPage = null;
                root.rootStackView.pop(null, StackView.PopTransition);
            }
            onToggleAllowEditing: enable => root.toggleAllowEditing(enable)
            onToggleAllowResharing: enable => root.toggleAllowResharing(enable)
            onToggleHideDownload: enable => root.toggleHideDownload(enable)
            onTogglePasswordProtect: enable => root.togglePasswordProtect(enable)
            onToggleExpirationDate: enable => root.toggleExpirationDate(enable)
            onPermissionModeChanged: permissionMode => root.permissionModeChanged(permissionMode)
            onSetLinkShareLabel: label => root.setLinkShareLabel(label)
            onSetExpireDate: milliseconds => root.setExpireDate(milliseconds)
            onSetPassword: password => root.setPassword(password)
            onSetNote: note => root.setNote(note)
            onDeleteShare: {
                root.deleteShare();
                closeShareDetails();
            }
            onCreateNewLinkShare: {
                root.createNewLinkShare();
                closeShareDetails();
            }
        }
    }
}
