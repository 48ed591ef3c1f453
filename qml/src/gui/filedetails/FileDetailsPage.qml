import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.holvane.desktopclient 1.0
import Style
import "../tray"

// One file's details: a header with its icon, name, size, age, lock and tags, and the tabs of
// its server activity and its shares.
Page {
    id: root
    objectName: "fileDetailsPage"

    signal closeButtonClicked

    property var accountState: null
    property string localPath: ""
    property int intendedPadding: Style.standardSpacing * 2
    property int iconSize: 32
    property StackView rootStackView: null
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: Style.hvBlue
    readonly property string fileName: fileDetails.name

    property FileDetails fileDetails: FileDetails {
        id: fileDetails
        localPath: root.localPath
    }

    readonly property var fileTagModel: fileDetails.fileTagModel
    readonly property int totalTags: fileTagModel ? fileTagModel.totalTags : 0
    readonly property int shownTagLimit: 3

    topPadding: intendedPadding
    bottomPadding: intendedPadding
    leftPadding: 0
    rightPadding: 0

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    // The tag label shows at most three tags; the others go into the "+N" label's tooltip.
    Binding {
        target: root.fileTagModel
        when: root.fileTagModel !== null
        property: "maxTags"
        value: root.shownTagLimit
        restoreMode: Binding.RestoreNone
    }

    Connections {
        target: Systray
        function onShowFileDetailsPage(fileLocalPath, page) {
            if (page === Systray.Sharing && !fileDetails.sharingAvailable)
                return;
            if (fileLocalPath === root.localPath)
                swipeView.currentIndex = page === Systray.Sharing ? 1 : 0;
        }
    }

    header: GridLayout {
        id: headerGrid
        objectName: "fileDetailsHeader"

        readonly property bool showLockLine: fileDetails.lockExpireString !== ""
        readonly property bool showTags: root.totalTags > 0

        columns: root.showCloseButton ? 3 : 2
        rows: 2 + (showLockLine ? 1 : 0) + (showTags ? 1 : 0)
        columnSpacing: root.intendedPadding
        rowSpacing: Style.smallSpacing / 2

        Image {
            id: fileIcon
            objectName: "fileIcon"
            Layout.row: 0
            Layout.column: 0
            Layout.rowSpan: headerGrid.rows
            Layout.leftMargin: root.intendedPadding
            Layout.preferredWidth: Style.trayListItemIconSize
            Layout.preferredHeight: Style.trayListItemIconSize
            Layout.alignment: Qt.AlignVCenter
            source: fileDetails.localPath !== "" ? fileDetails.iconUrl : ""
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            objectName: "fileNameLabel"
            Layout.row: 0
            Layout.column: 1
            Layout.fillWidth: true
            Layout.topMargin: root.intendedPadding
            Layout.rightMargin: root.showCloseButton ? 0 : root.intendedPadding
            text: fileDetails.name
            font.bold: true
            wrapMode: Text.Wrap
        }

        Button {
            objectName: "closeButton"
            Layout.row: 0
            Layout.column: 2
            Layout.rowSpan: headerGrid.rows
            Layout.rightMargin: root.intendedPadding
            Layout.topMargin: root.intendedPadding
            Layout.alignment: Qt.AlignTop
            visible: root.showCloseButton
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
            icon.width: Style.smallIconSize
            icon.height: Style.smallIconSize
            text: qsTr("Close")
            Accessible.name: text
            onClicked: root.closeButtonClicked()
        }

        EnforcedPlainTextLabel {
            objectName: "fileDetailsLabel"
            Layout.row: 1
            Layout.column: 1
            Layout.fillWidth: true
            Layout.rightMargin: root.showCloseButton ? 0 : root.intendedPadding
            text: fileDetails.sizeString + " · " + fileDetails.lastChangedString
            color: Style.wizardSecondaryText
            wrapMode: Text.Wrap
        }

        EnforcedPlainTextLabel {
            objectName: "fileLockLabel"
            Layout.row: 2
            Layout.column: 1
            Layout.fillWidth: true
            Layout.rightMargin: root.showCloseButton ? 0 : root.intendedPadding
            visible: headerGrid.showLockLine
            text: fileDetails.lockExpireString
            color: Style.wizardSecondaryText
            wrapMode: Text.Wrap
        }

        Row {
            id: tagRow
            objectName: "fileTagRow"
            Layout.row: headerGrid.showLockLine ? 3 : 2
            Layout.column: 1
            Layout.fillWidth: true
            Layout.rightMargin: root.showCloseButton ? 0 : root.intendedPadding
            visible: headerGrid.showTags
            spacing: Style.smallSpacing

            readonly property real freeWidth: width - (overflowTag.visible ? overflowTag.width + spacing : 0)
            readonly property real tagMaximumWidth: (freeWidth - spacing * (root.shownTagLimit - 1)) / root.shownTagLimit

            Repeater {
                model: root.fileTagModel
                delegate: FileTag {
                    required property string display
                    objectName: "fileTag"
                    width: Math.min(implicitWidth, tagRow.tagMaximumWidth)
                    text: display
                }
            }

            FileTag {
                id: overflowTag
                objectName: "overflowTag"
                visible: root.totalTags > root.shownTagLimit
                text: "+" + (root.totalTags - root.shownTagLimit)

                HoverHandler {
                    id: overflowHover
                }
                ToolTip.visible: overflowHover.hovered
                ToolTip.text: root.fileTagModel ? root.fileTagModel.overflowTagsString : ""
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabBar
            objectName: "fileDetailsTabBar"
            Layout.fillWidth: true
            Layout.topMargin: root.intendedPadding
            Layout.leftMargin: root.intendedPadding
            Layout.rightMargin: root.intendedPadding
            currentIndex: swipeView.currentIndex
            background: null

            HVTabButton {
                objectName: "activityTabButton"
                width: visible ? implicitWidth : 0
                text: qsTr("Activity")
                svgCustomColorSource: "image://svgimage-custom-color/activity.svg"
                checked: swipeView.currentIndex === 0
                onClicked: swipeView.currentIndex = 0
            }

            HVTabButton {
                objectName: "sharingTabButton"
                width: visible ? implicitWidth : 0
                visible: fileDetails.sharingAvailable
                text: qsTr("Sharing")
                svgCustomColorSource: "image://svgimage-custom-color/share.svg"
                checked: swipeView.currentIndex === 1
                onClicked: swipeView.currentIndex = 1
            }
        }

        SwipeView {
            id: swipeView
            objectName: "fileDetailsSwipeView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            FileActivityView {
                id: fileActivityView
                objectName: "fileActivityView"
                accountState: root.accountState
                localPath: root.localPath
                iconSize: root.iconSize
                delegateHorizontalPadding: root.intendedPadding
                accentColor: root.accentColor
            }

            Loader {
                id: shareViewLoader
                objectName: "shareViewLoader"
                active: fileDetails.sharingAvailable
                sourceComponent: ShareView {
                    objectName: "shareView"
                    accountState: root.accountState
                    localPath: root.localPath
                    fileDetails: root.fileDetails
                    horizontalPadding: root.intendedPadding
                    iconSize: root.iconSize
                    rootStackView: root.rootStackView
                    backgroundsVisible: root.backgroundsVisible
                    accentColor: root.accentColor
                }
            }
        }
    }
}
