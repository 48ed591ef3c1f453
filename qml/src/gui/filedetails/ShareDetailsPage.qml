import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import com.holvane.desktopclient 1.0
import Style
import "../tray"

// The settings of one share, pushed over the whole file-details window. Each change goes out as
// a signal and the control waits, disabled, until the share model's data for the share changes.
// User input breaks the fields' bindings, so the page sets them again when the data changes.
Page {
    id: root

    signal closeShareDetails
    signal deleteShare
    signal createNewLinkShare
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

    property bool backgroundsVisible: true
    property color accentColor: Style.hvBlue
    property var fileDetails: null
    property var shareModelData: ({})
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property var share: shareModelData.share ?? ({})
    readonly property string link: shareModelData.link ?? ""
    readonly property string note: shareModelData.note ?? ""
    readonly property string password: shareModelData.password ?? ""
    // Milliseconds do not fit into QML's 32-bit integers.
    readonly property var expireDate: shareModelData.expireDate
    readonly property var maximumExpireDate: shareModelData.enforcedMaximumExpireDate
    readonly property string linkShareLabel: shareModelData.linkShareLabel ?? ""
    readonly property bool resharingAllowed: shareModelData.resharingAllowed ?? false
    readonly property bool editingAllowed: shareModelData.editingAllowed ?? false
    readonly property bool hideDownload: shareModelData.hideDownload ?? false
    readonly property bool noteEnabled: shareModelData.noteEnabled ?? false
    readonly property bool expireDateEnabled: shareModelData.expireDateEnabled ?? false
    readonly property bool expireDateEnforced: shareModelData.expireDateEnforced ?? false
    readonly property bool passwordProtectEnabled: shareModelData.passwordProtectEnabled ?? false
    readonly property bool passwordEnforced: shareModelData.passwordEnforced ?? false
    readonly property bool isSharePermissionChangeInProgress: shareModelData.isSharePermissionChangeInProgress ?? false
    readonly property bool isHideDownloadInProgress: shareModelData.isHideDownloadInProgress ?? false
    readonly property int currentPermissionMode: shareModelData.currentPermissionMode ?? ShareModel.ModeViewOnly

    readonly property bool isLinkShare: shareModelData.shareType === ShareModel.ShareTypeLink
    readonly property bool isEmailShare: shareModelData.shareType === ShareModel.ShareTypeEmail
    readonly property bool shareSupportsPassword: isLinkShare || isEmailShare
    readonly property bool isFolderItem: shareModelData.sharedItemType === ShareModel.SharedItemTypeFolder
    readonly property bool isEncryptedItem: shareModelData.sharedItemType === ShareModel.SharedItemTypeEncryptedFile
                                            || shareModelData.sharedItemType === ShareModel.SharedItemTypeEncryptedFolder
                                            || shareModelData.sharedItemType === ShareModel.SharedItemTypeEncryptedTopLevelFolder

    readonly property string passwordPlaceholder: "●●●●●●●●●●"

    property bool waitingForExpireDateEnabledChange: false
    property bool waitingForPasswordProtectEnabledChange: false
    property bool waitingForExpireDateChange: false
    property bool waitingForLinkShareLabelChange: false
    property bool waitingForPasswordChange: false
    property bool waitingForNoteChange: false
    property string passwordErrorMessage: ""

    function resetNoteField() {
        noteTextArea.text = note;
        waitingForNoteChange = false;
    }
    function resetPasswordField() {
        passwordTextField.text = password !== "" ? password : passwordPlaceholder;
        waitingForPasswordChange = false;
    }
    function resetLinkShareLabelField() {
        linkShareLabelTextField.text = linkShareLabel;
        waitingForLinkShareLabelChange = false;
    }
    function resetExpireDateField() {
        expireDateField.updateText();
        waitingForExpireDateChange = false;
    }
    function resetNoteEnabledField() {
        noteEnabledCheckBox.checked = noteEnabled;
        waitingForNoteChange = false;
    }
    function resetExpireDateEnabledField() {
        expireDateEnabledCheckBox.checked = expireDateEnabled;
        waitingForExpireDateEnabledChange = false;
    }
    function resetPasswordProtectEnabledField() {
        passwordProtectEnabledCheckBox.checked = passwordProtectEnabled;
        waitingForPasswordProtectEnabledChange = false;
    }
    function resetMenu() {
        resetNoteField();
        resetPasswordField();
        resetLinkShareLabelField();
        resetExpireDateField();
        resetNoteEnabledField();
        resetExpireDateEnabledField();
        resetPasswordProtectEnabledField();
    }
    function showPasswordSetError(message) {
        passwordErrorMessage = message !== "" ? message : qsTr("An error occurred setting the share password.");
    }
    function copyLink() {
        clipboardHelper.text = link;
        clipboardHelper.selectAll();
        clipboardHelper.copy();
        clipboardHelper.clear();
        copyShareLinkButton.showCopied = true;
        copiedTimer.restart();
    }

    onNoteChanged: resetNoteField()
    onPasswordChanged: resetPasswordField()
    onLinkShareLabelChanged: resetLinkShareLabelField()
    onExpireDateChanged: resetExpireDateField()
    onNoteEnabledChanged: resetNoteEnabledField()
    onExpireDateEnabledChanged: resetExpireDateEnabledField()
    onPasswordProtectEnabledChanged: resetPasswordProtectEnabledField()
    onShareChanged: resetMenu()

    padding: Style.standardSpacing * 2

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    header: RowLayout {
        spacing: Style.standardSpacing

        Image {
            objectName: "shareDetailsFileIcon"
            Layout.leftMargin: root.padding
            Layout.topMargin: root.padding
            Layout.preferredWidth: Style.trayListItemIconSize
            Layout.preferredHeight: Style.trayListItemIconSize
            fillMode: Image.PreserveAspectFit
            source: root.fileDetails && root.fileDetails.iconUrl ? root.fileDetails.iconUrl : ""
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: root.padding
            spacing: 2

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: qsTr("Edit share")
                font.bold: true
                elide: Text.ElideRight
            }
            EnforcedPlainTextLabel {
                objectName: "shareDetailsFileName"
                Layout.fillWidth: true
                text: root.fileDetails && root.fileDetails.name ? root.fileDetails.name : ""
                color: palette.placeholderText
                elide: Text.ElideMiddle
            }
        }

        Button {
            objectName: "closeShareDetailsButton"
            Layout.rightMargin: root.padding
            Layout.topMargin: root.padding
            Layout.alignment: Qt.AlignTop
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            text: qsTr("Close")
            onClicked: root.closeShareDetails()
        }
    }

    footer: DialogButtonBox {
        visible: root.isLinkShare
        padding: root.padding
        alignment: Qt.AlignRight

        Button {
            id: copyShareLinkButton
            objectName: "copyShareLinkButton"

            property bool showCopied: false

            text: showCopied ? qsTr("Share link copied!") : qsTr("Copy share link")
            enabled: root.link !== ""
            icon.source: "image://svgimage-custom-color/copy.svg/" + palette.buttonText
            onClicked: root.copyLink()

            Timer {
                id: copiedTimer
                interval: Style.veryLongAnimationDuration
                onTriggered: copyShareLinkButton.showCopied = false
            }
        }
    }

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    ScrollView {
        id: scrollView
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            width: scrollView.availableWidth
            spacing: Style.smallSpacing

            RowLayout {
                Layout.fillWidth: true
                visible: root.isLinkShare
                spacing: Style.standardSpacing

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/edit.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }
                HVInputTextField {
                    id: linkShareLabelTextField
                    objectName: "linkShareLabelTextField"
                    Layout.fillWidth: true
                    text: root.linkShareLabel
                    placeholderText: qsTr("Share label")
                    enabled: !root.waitingForLinkShareLabelChange
                    onAccepted: {
                        if (text === root.linkShareLabel) {
                            return;
                        }
                        root.setLinkShareLabel(text);
                        root.waitingForLinkShareLabelChange = true;
                    }
                }
            }

            CheckBox {
                id: allowEditingCheckBox
                objectName: "allowEditingCheckBox"
                Layout.fillWidth: true
                visible: !root.isFolderItem && !root.isEncryptedItem
                text: qsTr("Allow upload and editing")
                checked: root.editingAllowed
                enabled: !root.isSharePermissionChangeInProgress
                onClicked: root.toggleAllowEditing(checked)
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: permissionColumn.implicitHeight
                visible: root.isFolderItem && !root.isEncryptedItem

                ColumnLayout {
                    id: permissionColumn
                    anchors.fill: parent
                    spacing: 0

                    Repeater {
                        model: [
                            { mode: ShareModel.ModeViewOnly, text: qsTr("View only"), name: "viewOnlyRadioButton" },
                            { mode: ShareModel.ModeUploadAndEditing, text: qsTr("Allow upload and editing"), name: "uploadAndEditingRadioButton" },
                            { mode: ShareModel.ModeFileDropOnly, text: qsTr("File drop (upload only)"), name: "fileDropRadioButton" }
                        ]
                        delegate: RadioButton {
                            required property var modelData
                            objectName: modelData.name
                            Layout.fillWidth: true
                            text: modelData.text
                            checked: root.currentPermissionMode === modelData.mode
                            enabled: !root.isSharePermissionChangeInProgress
                            onClicked: root.permissionModeChanged(modelData.mode)
                        }
                    }

                    CheckBox {
                        id: allowResharingCheckBox
                        objectName: "allowResharingCheckBox"
                        Layout.fillWidth: true
                        text: qsTr("Allow resharing")
                        checked: root.resharingAllowed
                        visible: root.serverAllowsResharing
                        enabled: root.serverAllowsResharing && !root.isSharePermissionChangeInProgress
                        onClicked: root.toggleAllowResharing(checked)

                        Connections {
                            target: root
                            function onResharingAllowedChanged() {
                                allowResharingCheckBox.checked = root.resharingAllowed;
                            }
                        }
                    }
                }

                HVBusyIndicator {
                    anchors.centerIn: parent
                    width: Style.trayListItemIconSize
                    height: width
                    running: visible
                    visible: root.isSharePermissionChangeInProgress
                }
            }

            CheckBox {
                id: hideDownloadCheckBox
                objectName: "hideDownloadCheckBox"
                Layout.fillWidth: true
                visible: root.isLinkShare
                text: qsTr("Hide download")
                checked: root.hideDownload
                enabled: !root.isHideDownloadInProgress
                onClicked: root.toggleHideDownload(checked)
            }

            CheckBox {
                id: passwordProtectEnabledCheckBox
                objectName: "passwordProtectEnabledCheckBox"
                Layout.fillWidth: true
                visible: root.shareSupportsPassword
                text: qsTr("Password protection")
                checked: root.passwordProtectEnabled
                enabled: !root.waitingForPasswordProtectEnabledChange && !root.passwordEnforced
                onClicked: {
                    root.togglePasswordProtect(checked);
                    root.waitingForPasswordProtectEnabledChange = true;
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.shareSupportsPassword && root.passwordProtectEnabled
                spacing: Style.standardSpacing

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/lock.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }
                HVInputTextField {
                    id: passwordTextField
                    objectName: "passwordTextField"
                    Layout.fillWidth: true
                    text: root.password !== "" ? root.password : root.passwordPlaceholder
                    enabled: !root.waitingForPasswordChange && !root.waitingForPasswordProtectEnabledChange
                    onAccepted: {
                        if (text === root.password || text === root.passwordPlaceholder) {
                            return;
                        }
                        root.passwordErrorMessage = "";
                        root.setPassword(text);
                        root.waitingForPasswordChange = true;
                    }
                }
            }

            ErrorBox {
                objectName: "passwordErrorBox"
                Layout.fillWidth: true
                visible: root.passwordErrorMessage !== ""
                text: root.passwordErrorMessage
            }

            CheckBox {
                id: expireDateEnabledCheckBox
                objectName: "expireDateEnabledCheckBox"
                Layout.fillWidth: true
                text: qsTr("Set expiration date")
                checked: root.expireDateEnabled
                enabled: !root.waitingForExpireDateEnabledChange && !root.expireDateEnforced
                onClicked: {
                    root.toggleExpirationDate(checked);
                    root.waitingForExpireDateEnabledChange = true;
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.expireDateEnabled
                spacing: Style.standardSpacing

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/calendar.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }
                HVInputDateField {
                    id: expireDateField
                    objectName: "expireDateField"
                    Layout.fillWidth: true
                    dateInMs: root.expireDate ?? 0
                    maximumDateMs: root.maximumExpireDate ?? 0
                    // From tomorrow on: today's local date plus one, as a UTC date.
                    minimumDateMs: {
                        const today = new Date();
                        return Date.UTC(today.getFullYear(), today.getMonth(), today.getDate() + 1);
                    }
                    enabled: !root.waitingForExpireDateChange && !root.waitingForExpireDateEnabledChange
                    onUserAcceptedDate: {
                        root.setExpireDate(dateInMs);
                        root.waitingForExpireDateChange = true;
                    }
                }
            }

            CheckBox {
                id: noteEnabledCheckBox
                objectName: "noteEnabledCheckBox"
                Layout.fillWidth: true
                text: qsTr("Note to recipient")
                checked: root.noteEnabled
                enabled: !root.waitingForNoteChange
                onClicked: {
                    if (!checked && root.note !== "") {
                        root.setNote("");
                        root.waitingForNoteChange = true;
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: noteEnabledCheckBox.checked
                spacing: Style.standardSpacing

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    Layout.alignment: Qt.AlignTop
                    source: "image://svgimage-custom-color/comment.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }
                HVInputTextArea {
                    id: noteTextArea
                    objectName: "noteTextArea"
                    Layout.fillWidth: true
                    Layout.minimumHeight: Style.murmelReplyTextFieldPreferredHeight * 2
                    text: root.note
                    placeholderText: qsTr("Enter a note for the recipient")
                    submitButton.height: Math.min(Style.murmelReplyTextFieldPreferredHeight, height - 2)
                    background: Rectangle {
                        color: palette.base
                        border.width: Style.normalBorderWidth
                        border.color: noteTextArea.activeFocus ? palette.highlight : palette.mid
                    }
                    enabled: !root.waitingForNoteChange
                    onEditingFinished: {
                        if (text === "" || text === root.note) {
                            return;
                        }
                        root.setNote(text);
                        root.waitingForNoteChange = true;
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: Style.standardSpacing
                spacing: Style.standardSpacing

                Button {
                    objectName: "unshareButton"
                    text: qsTr("Unshare")
                    icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
                    onClicked: root.deleteShare()
                }
                Button {
                    objectName: "addAnotherLinkButton"
                    visible: root.isLinkShare && root.canCreateLinkShares
                    text: qsTr("Add another link")
                    icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
                    onClicked: root.createNewLinkShare()
                }
                Item {
                    Layout.fillWidth: true
                }
            }
        }
    }
}
