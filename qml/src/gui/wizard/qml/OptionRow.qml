import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// One choice of the sync options: a radio circle, a title and an optional description.
Control {
    id: root

    property string title: ""
    property string description: ""
    property string iconSource: ""
    property bool selected: false

    signal clicked()

    implicitHeight: description === "" ? 42 : 56
    padding: 10

    background: Rectangle {
        radius: 6
        border.width: 1
        color: !root.enabled ? Style.wizardRowDisabledBackground : root.selected ? Style.wizardSelectedBackground : Style.wizardRowBackground
        border.color: !root.enabled ? Style.wizardRowDisabledBorder : root.selected ? Style.wizardSelectedBorder : Style.wizardRowBorder
    }

    contentItem: RowLayout {
        spacing: 10

        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 18
            implicitHeight: 18
            radius: 9
            color: "transparent"
            border.width: 2
            border.color: root.enabled ? Style.wizardRadioAccent : Style.wizardRadioDisabled

            Rectangle {
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 4
                color: Style.wizardRadioAccent
                visible: root.selected && root.enabled
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
                color: root.enabled ? Style.wizardPrimaryText : Style.wizardSecondaryText
            }
            Label {
                Layout.fillWidth: true
                visible: root.description !== ""
                text: root.description
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                color: Style.wizardSecondaryText
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: root.enabled
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }
}
