import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

import com.holvane.desktopclient 1.0

// The window that resolves many sync conflicts at once: one row per conflicted file, where the
// user picks the local version, the server version or both.
ApplicationWindow {
    id: conflictsDialog

    required property var allConflicts
    readonly property alias model: realModel
    readonly property alias conflictsList: conflictListView

    flags: Qt.Dialog
    visible: true
    title: qsTr("Solve sync conflicts")

    width: 600
    height: 300
    minimumWidth: 600
    minimumHeight: 300

    function closeDialog() {
        if (typeof Systray !== "undefined" && Systray !== null) {
            Systray.destroyDialog(conflictsDialog);
        } else {
            conflictsDialog.close();
        }
    }

    onClosing: closeDialog()

    SyncConflictsModel {
        id: realModel

        conflictActivities: conflictsDialog.allConflicts
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        Label {
            id: conflictsCount
            objectName: "conflictsCount"
            Layout.fillWidth: true
            text: qsTr("%1 files in conflict").arg(conflictListView.count)
            font.bold: true
            font.pixelSize: 20
            elide: Text.ElideRight
        }

        Label {
            id: explanation
            Layout.fillWidth: true
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            wrapMode: Text.WordWrap
            font.pixelSize: 15
        }

        RowLayout {
            Layout.fillWidth: true

            CheckBox {
                id: selectAllConflictingCheckBox
                objectName: "allLocalVersions"
                Layout.fillWidth: true
                text: qsTr("All local versions")
                font.pixelSize: 15
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)
            }

            CheckBox {
                id: selectAllExistingCheckBox
                objectName: "allServerVersions"
                Layout.fillWidth: true
                text: qsTr("All server versions")
                font.pixelSize: 15
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)
            }
        }

        ScrollView {
            id: conflictsScrollView
            objectName: "conflictsScrollView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            // Always shown while rows go on below the window, so that the conflicts further down
            // are seen to be there: at its smallest size the window shows one row.
            ScrollBar.vertical.policy: conflictListView.contentHeight > conflictListView.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            // The rows end where the scroll bar begins, so that it covers none of their texts.
            readonly property real barRoom: ScrollBar.vertical.policy === ScrollBar.AlwaysOn ? ScrollBar.vertical.width : 0

            ListView {
                id: conflictListView
                objectName: "conflictListView"

                model: realModel
                delegate: ConflictDelegate {
                    objectName: "conflictRow"
                    width: conflictListView.width - conflictsScrollView.barRoom
                    height: 100
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight

            Button {
                objectName: "resolveButton"
                text: qsTr("Resolve conflicts")
                font.pixelSize: 15
                onClicked: {
                    realModel.applySolution();
                    conflictsDialog.closeDialog();
                }
            }

            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                font.pixelSize: 15
                onClicked: conflictsDialog.closeDialog()
            }
        }
    }
}
