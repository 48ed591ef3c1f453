import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.holvane.desktopclient 1.0

// The sync status header of the activities window: the account's sync state with its progress and
// the one action that fits it (sync now, resolve conflicts, open the browser, open the settings).
RowLayout {
    id: root

    property var activityUser: null
    property var activityModel: null
    property var syncStatusModel: null

    readonly property bool syncing: root.syncStatusModel?.syncing ?? false
    readonly property bool hasConflicts: root.activityModel?.hasSyncConflicts ?? false
    readonly property bool connected: root.activityUser ? (root.activityUser.isConnected ?? true) : false
    readonly property bool hasLocalFolder: root.activityUser?.hasLocalFolder ?? false
    readonly property bool needsReapproval: root.syncStatusModel?.needsSandboxReapproval ?? false
    readonly property string statusText: root.syncStatusModel?.syncStatusString ?? ""
    readonly property string detailText: root.syncStatusModel?.syncStatusDetailString ?? ""

    spacing: Style.standardSpacing
    visible: statusText !== "" || hasConflicts

    Image {
        Layout.preferredWidth: Style.trayListItemIconSize
        Layout.preferredHeight: Style.trayListItemIconSize
        Layout.topMargin: Style.standardSpacing
        Layout.bottomMargin: Style.standardSpacing
        source: root.syncStatusModel?.syncIcon ?? ""
        sourceSize.width: Style.trayListItemIconSize
        sourceSize.height: Style.trayListItemIconSize
        fillMode: Image.PreserveAspectFit
        visible: source != ""
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: Style.standardSpacing
        Layout.bottomMargin: Style.standardSpacing
        spacing: Style.smallSpacing

        EnforcedPlainTextLabel {
            objectName: "syncStatusText"
            Layout.fillWidth: true
            text: root.statusText !== "" ? root.statusText
                                         : root.hasConflicts ? qsTr("Some files could not be synced because of conflicts") : ""
            font.bold: true
            wrapMode: Text.Wrap
        }

        ProgressBar {
            Layout.fillWidth: true
            visible: root.syncing && (root.syncStatusModel?.totalFiles ?? 0) > 0
            value: root.syncStatusModel?.syncProgress ?? 0
        }

        EnforcedPlainTextLabel {
            objectName: "syncStatusDetailText"
            Layout.fillWidth: true
            text: root.detailText
            visible: text !== ""
            color: Style.wizardSecondaryText
            wrapMode: Text.Wrap
        }
    }

    Button {
        objectName: "syncNowButton"
        Layout.margins: Style.standardSpacing
        visible: root.activityUser !== null && !root.hasConflicts && !root.syncing && !root.needsReapproval && root.hasLocalFolder
            && root.connected
        text: qsTr("Sync now")
        onClicked: root.activityUser.forceSyncNow()
    }

    Button {
        objectName: "resolveConflictsButton"
        Layout.margins: Style.standardSpacing
        visible: root.activityModel !== null && root.hasConflicts && !root.syncing && root.hasLocalFolder && root.connected
        text: qsTr("Resolve conflicts")
        onClicked: Systray.createResolveConflictsDialog(root.activityModel.allConflicts)
    }

    Button {
        Layout.margins: Style.standardSpacing
        visible: root.activityUser?.needsToSignTermsOfService ?? false
        text: qsTr("Open browser")
        onClicked: root.activityUser.openServer()
    }

    Button {
        Layout.margins: Style.standardSpacing
        visible: root.needsReapproval && !root.syncing && root.hasLocalFolder && root.connected
        text: qsTr("Open settings")
        onClicked: Systray.openSettingsForSandboxReapproval()
    }
}
