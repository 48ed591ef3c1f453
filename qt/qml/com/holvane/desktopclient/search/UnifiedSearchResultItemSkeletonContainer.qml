import QtQuick
import QtQuick.Layouts

import Style

// As many skeleton rows as fit, pulsing while the search runs.
Item {
    id: root

    property int rowHeight: 56
    readonly property int rowCount: Math.max(1, Math.floor(height / rowHeight))

    clip: true

    Column {
        id: rows
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: Style.standardSpacing

        Repeater {
            model: root.rowCount

            Item {
                id: skeletonRow
                readonly property int rowIndex: index
                width: rows.width
                height: root.rowHeight

                UnifiedSearchResultItemSkeleton {
                    objectName: "skeletonRow"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: Style.wizardWindowMargin
                    anchors.rightMargin: Style.wizardWindowMargin
                    index: skeletonRow.rowIndex
                }
            }
        }

        SequentialAnimation on opacity {
            running: root.visible
            loops: Animation.Infinite
            NumberAnimation { from: 1; to: 0.45; duration: 700; easing.type: Easing.InOutQuad }
            NumberAnimation { from: 0.45; to: 1; duration: 700; easing.type: Easing.InOutQuad }
        }
    }
}
