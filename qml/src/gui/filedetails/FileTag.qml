import QtQuick
import QtQuick.Controls

import Style
import "../tray"

// One tag of a file as a small rounded label. Tags are the server's text: shown as plain text.
EnforcedPlainTextLabel {
    elide: Text.ElideRight
    padding: Style.smallSpacing

    background: Rectangle {
        border.color: palette.dark
        border.width: Style.normalBorderWidth
        radius: Style.veryRoundedButtonRadius
        color: palette.base
    }
}
