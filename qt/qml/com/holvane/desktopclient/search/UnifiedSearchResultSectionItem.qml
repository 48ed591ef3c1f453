import QtQuick
import QtQuick.Controls

import Style

// The heading of one provider's block of results.
Item {
    id: root

    property string sectionText: ""

    implicitHeight: heading.implicitHeight + Style.standardSpacing + Style.smallSpacing
    width: ListView.view ? ListView.view.width : implicitWidth

    Label {
        id: heading
        objectName: "sectionHeading"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: Style.wizardWindowMargin
        anchors.rightMargin: Style.wizardWindowMargin
        anchors.bottomMargin: Style.smallSpacing
        text: root.sectionText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.bold: true
        font.pixelSize: Style.baseFontPixelSize
        color: Style.wizardRadioAccent
    }
}
