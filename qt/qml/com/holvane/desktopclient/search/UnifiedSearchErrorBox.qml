import QtQuick
import QtQuick.Controls

import Style

// The failures of the last search, one per line.
Rectangle {
    id: root

    property string text: ""

    implicitHeight: errorLabel.implicitHeight + 2 * Style.standardSpacing
    radius: Style.mediumRoundedButtonRadius
    color: "transparent"
    border.width: Style.normalBorderWidth
    border.color: Style.wizardErrorBorder

    Label {
        id: errorLabel
        objectName: "errorLabel"
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        text: root.text.trim()
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Style.wizardErrorText
    }
}
