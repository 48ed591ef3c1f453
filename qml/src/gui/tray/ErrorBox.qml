import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// A framed error message in plain text, with an optional button that closes it.
Rectangle {
    id: root

    signal closeButtonClicked

    property string text: ""
    property bool showCloseButton: false
    property color textColor: Style.wizardErrorText

    implicitHeight: errorLayout.implicitHeight + 2 * Style.smallSpacing
    radius: Style.slightlyRoundedButtonRadius
    color: "transparent"
    border.width: Style.normalBorderWidth
    border.color: Style.wizardErrorBorder

    RowLayout {
        id: errorLayout
        anchors.fill: parent
        anchors.margins: Style.smallSpacing
        spacing: Style.smallSpacing

        EnforcedPlainTextLabel {
            objectName: "errorMessage"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: root.text
            color: root.textColor
            wrapMode: Text.Wrap
        }

        Button {
            objectName: "errorBoxCloseButton"
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: Style.activityListButtonHeight
            Layout.preferredHeight: Style.activityListButtonHeight
            visible: root.showCloseButton
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/close.svg/" + root.textColor
            icon.width: Style.smallIconSize
            icon.height: Style.smallIconSize
            text: qsTr("Close")
            onClicked: root.closeButtonClicked()
        }
    }
}
