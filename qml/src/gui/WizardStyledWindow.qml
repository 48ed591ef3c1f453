import QtQuick
import QtQuick.Controls

import Style

// The base of the program's standalone windows: a normal window with title, system menu and
// close button (and a minimise button when asked for), in the wizard palette.
ApplicationWindow {
    id: window

    property bool minimizable: false

    flags: Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowSystemMenuHint
        | Qt.WindowCloseButtonHint | (minimizable ? Qt.WindowMinimizeButtonHint : 0)

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    color: Style.wizardWindowBackground
    background: Rectangle {
        color: Style.wizardWindowBackground
    }

    palette.window: Style.wizardWindowBackground
    palette.base: Style.wizardFieldBackground
    palette.button: Style.wizardSecondaryButtonBackground
    palette.mid: Style.wizardFieldBorder
    palette.placeholderText: Style.wizardPlaceholderText
    palette.windowText: Style.wizardPrimaryText
    palette.text: Style.wizardPrimaryText
    palette.buttonText: Style.wizardPrimaryText
    palette.disabled.windowText: Style.wizardDisabledText
    palette.disabled.text: Style.wizardDisabledText
    palette.disabled.buttonText: Style.wizardDisabledText
    palette.disabled.button: Style.wizardDisabledButtonBackground
}
