import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.holvane.desktopclient 1.0
import Style
import "../tray"

// The sharing tab of the file-details window: who shared the item with the user, the search for
// new recipients and the item's shares. Every change goes to the share model, and the list waits,
// disabled, until the server has answered.
ColumnLayout {
    id: root

    property string localPath: ""
    property var accountState: null
    property var fileDetails: null
    property int horizontalPadding: 0
    property int iconSize: 32
    property bool backgroundsVisible: true
    property color accentColor: Style.hvBlue
    property StackView rootStackView: null

    readonly property alias shareModel: shareModel
    readonly property bool sharingPossible: shareModel && shareModel.canShare && shareModel.sharingEnabled
    readonly property bool userGroupSharingPossible: sharingPossible && shareModel.userGroupSharingEnabled
    readonly property bool publicLinkSharingPossible: sharingPossible && shareModel.publicLinkSharesEnabled
    readonly property bool serverAllowsResharing: shareModel.serverAllowsResharing
    readonly property bool loading: sharingPossible && (shareModel.fetchOngoing || !shareModel.hasInitialShareFetchCompleted
                                                        || waitingForSharesToChange)

    property bool waitingForSharesToChange: true
    property bool stopWaitingForSharesToChangeOnPasswordError: false

    spacing: Style.standardSpacing

    ShareModel {
        id: shareModel

        accountState: root.accountState
        localPath: root.localPath

        onSharesChanged: root.waitingForSharesToChange = false
        onServerError: (code, message) => {
            errorBox.text = errorBox.text === "" ? message : errorBox.text + "\n\n" + message;
            errorBox.visible = true;
            root.waitingForSharesToChange = false;
        }
        onPasswordSetError: (shareId, code, message) => {
            if (root.stopWaitingForSharesToChangeOnPasswordError) {
                root.stopWaitingForSharesToChangeOnPasswordError = false;
                root.waitingForSharesToChange = false;
            }
        }
        onRequestPasswordForLinkShare: passwordDialog.open()
        onRequestPasswordForEmailSharee: sharee => {
            passwordDialog.sharee = sharee;
            passwordDialog.open();
        }
    }

    ErrorBox {
        id: errorBox
        objectName: "shareErrorBox"

        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding

        visible: false
        showCloseButton: true
        onCloseButtonClicked: {
            text = "";
            visible = false;
        }
    }

    RowLayout {
        objectName: "shareOwnerLine"

        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding

        visible: shareModel.displayShareOwner
        spacing: Style.standardSpacing

        Image {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            fillMode: Image.PreserveAspectFit
            source: shareModel.displayShareOwner ? shareModel.shareOwnerAvatar : ""
            sourceSize.width: 32
            sourceSize.height: 32
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            EnforcedPlainTextLabel {
                objectName: "shareOwnerLabel"
                Layout.fillWidth: true
                text: qsTr("Shared with you by %1").arg(shareModel.shareOwnerDisplayName)
                font.bold: true
                elide: Text.ElideRight
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                visible: shareModel.sharedWithMeExpires
                text: qsTr("Expires in %1").arg(shareModel.sharedWithMeRemainingTimeString)
                elide: Text.ElideRight
            }
        }
    }

    ShareeSearchField {
        id: shareeSearchField
        objectName: "shareeSearchField"

        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding

        visible: root.userGroupSharingPossible
        // Typing goes on while a search runs: each new text cancels the search under way.
        enabled: visible && !root.loading && !shareModel.isShareDisabledEncryptedFolder

        accountState: root.accountState
        shareItemIsFolder: root.fileDetails ? root.fileDetails.isFolder === true : false
        shareeBlocklist: shareModel.sharees

        onShareeSelected: sharee => {
            root.waitingForSharesToChange = true;
            shareModel.createNewUserGroupShareFromQml(sharee);
        }
    }

    Loader {
        id: sharesLoader

        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding

        sourceComponent: root.sharingPossible ? shareListComponent : sharingDisabledComponent
    }

    Component {
        id: shareListComponent

        Item {
            ScrollView {
                id: scrollView
                objectName: "shareListScrollView"

                anchors.fill: parent

                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ListView {
                    id: sharesListView
                    objectName: "sharesListView"

                    enabled: !root.loading
                    spacing: Style.smallSpacing
                    model: SortedShareModel {
                        sourceModel: shareModel
                    }

                    delegate: ShareDelegate {
                        id: shareDelegate

                        width: sharesListView.width

                        iconSize: root.iconSize
                        fileDetails: root.fileDetails
                        rootStackView: root.rootStackView
                        backgroundsVisible: root.backgroundsVisible
                        accentColor: root.accentColor
                        canCreateLinkShares: root.publicLinkSharingPossible
                        serverAllowsResharing: root.serverAllowsResharing

                        onCreateNewLinkShare: {
                            root.waitingForSharesToChange = true;
                            shareModel.createNewLinkShare();
                        }
                        onDeleteShare: {
                            root.waitingForSharesToChange = true;
                            shareModel.deleteShareFromQml(model.share);
                        }
                        onToggleAllowEditing: enable => shareModel.toggleShareAllowEditingFromQml(model.share, enable)
                        onToggleAllowResharing: enable => shareModel.toggleShareAllowResharingFromQml(model.share, enable)
                        onToggleHideDownload: enable => shareModel.toggleHideDownloadFromQml(model.share, enable)
                        onTogglePasswordProtect: enable => shareModel.toggleSharePasswordProtectFromQml(model.share, enable)
                        onToggleExpirationDate: enable => shareModel.toggleShareExpirationDateFromQml(model.share, enable)
                        onPermissionModeChanged: permissionMode => shareModel.changePermissionModeFromQml(model.share, permissionMode)
                        onSetLinkShareLabel: label => shareModel.setLinkShareLabelFromQml(model.share, label)
                        onSetExpireDate: milliseconds => shareModel.setShareExpireDateFromQml(model.share, milliseconds)
                        onSetPassword: password => shareModel.setSharePasswordFromQml(model.share, password)
                        onSetNote: note => shareModel.setShareNoteFromQml(model.share, note)

                        Connections {
                            target: shareModel
                            function onPasswordSetError(shareId, code, message) {
                                if (shareId === shareDelegate.model.shareId) {
                                    shareDelegate.resetPasswordField();
                                    shareDelegate.showPasswordSetError(message);
                                }
                            }
                            function onServerError(code, message) {
                                shareDelegate.resetMenu();
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "sharesLoadingOverlay"
                anchors.fill: parent
                visible: root.loading
                color: palette.base
                opacity: 0.5
                radius: Style.progressBarRadius

                HVBusyIndicator {
                    anchors.centerIn: parent
                    width: Style.trayListItemIconSize
                    height: width
                    running: visible
                    visible: root.loading
                }
            }
        }
    }

    Component {
        id: sharingDisabledComponent

        ColumnLayout {
            objectName: "sharingDisabledNotice"
            spacing: Style.smallSpacing

            Item {
                Layout.fillHeight: true
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Sharing is disabled")
                font.bold: true
                wrapMode: Text.Wrap
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                visible: !shareModel.canShare
                text: qsTr("This item cannot be shared.")
                wrapMode: Text.Wrap
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                visible: !shareModel.sharingEnabled
                text: qsTr("Sharing is disabled.")
                wrapMode: Text.Wrap
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    Dialog {
        id: passwordDialog
        objectName: "sharePasswordDialog"

        property var sharee: null

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: root.width * 0.8
        modal: true
        closePolicy: Popup.NoAutoClose
        title: qsTr("Password required for new share")
        standardButtons: Dialog.Ok | Dialog.Cancel

        onAboutToShow: passwordField.text = shareModel.generatePassword()
        onAccepted: {
            if (sharee) {
                shareModel.createNewUserGroupShareWithPasswordFromQml(sharee, passwordField.text);
                sharee = null;
            } else {
                shareModel.createNewLinkShareWithPassword(passwordField.text);
            }
            root.stopWaitingForSharesToChangeOnPasswordError = true;
            passwordField.text = "";
        }
        onRejected: {
            sharee = null;
            root.waitingForSharesToChange = false;
        }
        onDiscarded: {
            sharee = null;
            root.waitingForSharesToChange = false;
            close();
        }

        contentItem: HVInputTextField {
            id: passwordField
            objectName: "sharePasswordField"
            placeholderText: qsTr("Share password")
            onAccepted: passwordDialog.accept()
        }
    }
}
