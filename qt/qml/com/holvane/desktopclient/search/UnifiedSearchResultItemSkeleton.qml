import QtQuick
import QtQuick.Layouts

import Style

// A grey stand-in for a result row while the search runs.
RowLayout {
    id: root

    property int index: 0
    property color blockColor: Style.wizardRowBorder

    spacing: Style.wizardSectionSpacing

    Rectangle {
        Layout.preferredWidth: 32
        Layout.preferredHeight: 32
        radius: Style.slightlyRoundedButtonRadius
        color: root.blockColor
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6

        Rectangle {
            // Rows of slightly different lengths look like text.
            Layout.preferredWidth: parent.width * (0.55 + 0.1 * (root.index % 3))
            Layout.preferredHeight: 10
            radius: 5
            color: root.blockColor
        }

        Rectangle {
            Layout.preferredWidth: parent.width * (0.35 + 0.08 * ((root.index + 1) % 3))
            Layout.preferredHeight: 8
            radius: 4
            color: root.blockColor
            opacity: 0.7
        }
    }
}
