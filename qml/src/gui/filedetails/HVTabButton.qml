import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// A tab of the file-details window: a theme icon drawn in the tab's colour above its label,
// underlined while the tab is the current one or hovered.
TabButton {
    id: tabButton

    property string svgCustomColorSource: ""

    readonly property color elementColor: checked || hovered ? palette.buttonText : palette.windowText

    padding: Style.smallSpacing
    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: tabButton.pressed ? palette.highlight : "transparent"
    }

    contentItem: ColumnLayout {
        spacing: Style.smallSpacing

        Image {
            objectName: "tabIcon"
            Layout.fillWidth: true
            Layout.preferredHeight: 20
            Layout.margins: tabButton.checked ? 0 : 2
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
            fillMode: Image.PreserveAspectFit
            source: tabButton.svgCustomColorSource !== "" ? tabButton.svgCustomColorSource + "/" + tabButton.elementColor : ""
            sourceSize.width: 32
            sourceSize.height: 32
        }

        Label {
            objectName: "tabLabel"
            Layout.fillWidth: true
            text: tabButton.text
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            color: tabButton.elementColor
            font.bold: tabButton.checked
        }

        Rectangle {
            objectName: "tabUnderline"
            Layout.fillWidth: true
            implicitWidth: boldMetrics.advanceWidth + 2 * Style.standardSpacing
            implicitHeight: 2
            color: tabButton.checked || tabButton.hovered ? palette.highlight : palette.base

            TextMetrics {
                id: boldMetrics
                text: tabButton.text
                font.bold: true
            }
        }
    }
}
