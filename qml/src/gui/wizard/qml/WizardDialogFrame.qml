import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// The page area of a wizard window above a row of footer buttons.
Pane {
    id: root

    default property alias content: pageArea.data
    property alias footer: footerRow.data

    padding: 0
    background: Item {}

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: pageArea
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.wizardFooterButtonHeight + Style.wizardWindowMargin

            RowLayout {
                id: footerRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: Style.wizardWindowMargin
                anchors.rightMargin: Style.wizardWindowMargin
                anchors.bottomMargin: Style.wizardWindowMargin
                spacing: Style.wizardFooterSpacing
            }
        }
    }
}
