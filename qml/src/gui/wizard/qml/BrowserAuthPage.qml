import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import "../../tray"

// "Switch to your browser": shown while the browser login runs, in the wizard and in the
// re-login window.
Item {
    id: root

    required property var controller
    property string descriptionText: ""

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 2 * Style.wizardWindowMargin
        spacing: 14

        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "image://svgimage-custom-color/globe.svg/" + Style.wizardPrimaryButtonBackground
            sourceSize.width: 72
            sourceSize.height: 72
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Switch to your browser")
            font.bold: true
            font.pixelSize: Style.baseFontPixelSize + 8
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            visible: root.descriptionText !== ""
            text: root.descriptionText
            color: Style.wizardSecondaryText
            font.pixelSize: Style.wizardBodyFontPixelSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        HVBusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            visible: running
            running: root.controller.busy || root.controller.authPolling
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            visible: root.controller.errorText !== ""
            text: root.controller.errorText
            color: Style.wizardErrorText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }
}
