import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// Shown before anything is typed.
ColumnLayout {
    id: root

    spacing: Style.wizardSectionSpacing

    Image {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 56
        Layout.preferredHeight: 56
        source: "image://svgimage-custom-color/search.svg/" + Style.wizardDisabledText
        sourceSize.width: 112
        sourceSize.height: 112
        fillMode: Image.PreserveAspectFit
    }

    Label {
        objectName: "placeholderLabel"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Start typing to search")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Style.wizardBodyFontPixelSize
        color: Style.wizardSecondaryText
    }
}
