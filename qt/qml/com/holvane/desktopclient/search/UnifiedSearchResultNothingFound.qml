import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// Shown when no provider found anything for the term.
ColumnLayout {
    id: root

    property string text: ""

    spacing: Style.smallSpacing

    Image {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 48
        Layout.preferredHeight: 48
        source: "image://svgimage-custom-color/search.svg/" + Style.wizardDisabledText
        sourceSize.width: 96
        sourceSize.height: 96
        fillMode: Image.PreserveAspectFit
    }

    Label {
        objectName: "nothingFoundLabel"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("No results for")
        textFormat: Text.PlainText
        font.pixelSize: Style.wizardBodyFontPixelSize
        color: Style.wizardSecondaryText
    }

    Label {
        objectName: "nothingFoundTerm"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.bold: true
        font.pixelSize: Style.wizardBodyFontPixelSize + 2
        color: Style.wizardPrimaryText
    }
}
