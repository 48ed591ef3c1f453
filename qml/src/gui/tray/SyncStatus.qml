import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.holvane.desktopclient 1.0

// The sync status header of the activities window; it offers to resolve the account's conflicts.
RowLayout {
    id: root

    property var activityUser: null
    property var activityModel: null
    property var syncStatusModel: null

    spacing: Style.standardSpacing

    Label {
        Layout.fillWidth: true
        Layout.margins: Style.standardSpacing
        text: root.activityModel && root.activityModel.hasSyncConflicts ? qsTr("Some files could not be synced because of conflicts")
                                                                         : ""
        visible: text !== ""
        wrapMode: Text.Wrap
    }

    Button {
        objectName: "resolveConflictsButton"
        Layout.margins: Style.standardSpacing
        visible: root.activityModel !== null && root.activityModel.hasSyncConflicts
        text: qsTr("Resolve conflicts")
        onClicked: Systray.createResolveConflictsDialog(root.activityModel.allConflicts)
    }
}
