import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import "tray"

// One conflicted file: its name above the local and the server version side by side.
Item {
    id: root

    required property string existingFileName
    required property string conflictSize
    required property string conflictDate
    required property bool conflictSelected
    required property url conflictPreviewUrl
    required property string existingSize
    required property string existingDate
    required property bool existingSelected
    required property url existingPreviewUrl
    required property var model

    ColumnLayout {
        anchors.fill: parent

        EnforcedPlainTextLabel {
            objectName: "existingFileName"
            Layout.fillWidth: true
            text: root.existingFileName
            font.bold: true
            elide: Text.ElideMiddle
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ConflictItemFileInfo {
                Layout.fillWidth: true
                Layout.fillHeight: true

                itemSelected: root.conflictSelected
                itemPreviewUrl: root.conflictPreviewUrl
                itemVersionLabel: qsTr("Local version")
                itemDateLabel: root.conflictDate
                itemFileSizeLabel: root.conflictSize

                onSelectedChanged: function(checked) {
                    root.model.conflictSelected = checked;
                }
            }

            ConflictItemFileInfo {
                Layout.fillWidth: true
                Layout.fillHeight: true

                itemSelected: root.existingSelected
                itemPreviewUrl: root.existingPreviewUrl
                itemVersionLabel: qsTr("Server version")
                itemDateLabel: root.existingDate
                itemFileSizeLabel: root.existingSize

                onSelectedChanged: function(checked) {
                    root.model.existingSelected = checked;
                }
            }
        }
    }
}
